import { App, Card, Switch } from 'antd';
import { useEffect, useState } from 'react';
import { getConfig, setConfig } from '../../api/commands';
import { launchAtLogin } from '../../api/platform';

const START_MINIMIZED = 'start_minimized';

/** Launch at login, and whether such a launch keeps the window hidden in the tray. */
export function StartupCard() {
  const { message } = App.useApp();
  const [autostart, setAutostart] = useState(false);
  const [switching, setSwitching] = useState(false);
  const [startMinimized, setStartMinimized] = useState(false);

  useEffect(() => {
    let alive = true;
    launchAtLogin.isEnabled().then(
      (on) => alive && setAutostart(on),
      () => {},
    );
    getConfig(START_MINIMIZED).then(
      (value) => alive && setStartMinimized(value === '1'),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  const toggleAutostart = async (on: boolean) => {
    setSwitching(true);
    try {
      await (on ? launchAtLogin.enable() : launchAtLogin.disable());
      setAutostart(on);
      message.success(on ? '已开启开机启动' : '已关闭开机启动');
    } catch (err) {
      message.error(`设置失败: ${String(err)}`);
    } finally {
      setSwitching(false);
    }
  };

  const toggleStartMinimized = async (on: boolean) => {
    try {
      await setConfig(START_MINIMIZED, on ? '1' : '0');
      setStartMinimized(on);
    } catch (err) {
      message.error(`保存失败: ${String(err)}`);
    }
  };

  return (
    <Card title="启动设置" className="settings-card">
      <div className="settings-row">
        <div className="settings-row-text">
          <div className="settings-row-label">开机自动启动</div>
          <div className="settings-hint">登录系统后自动打开Cairnote，用于定时提醒等后台任务</div>
        </div>
        <Switch
          aria-label="开机自动启动"
          checked={autostart}
          loading={switching}
          onChange={(on) => void toggleAutostart(on)}
        />
      </div>
      <div className="settings-row">
        <div className="settings-row-text">
          <div className="settings-row-label">启动时最小化到托盘</div>
          <div className="settings-hint">仅在开机自动启动时生效；手动双击打开仍会正常显示窗口</div>
        </div>
        <Switch
          aria-label="启动时最小化到托盘"
          checked={startMinimized}
          disabled={!autostart}
          onChange={(on) => void toggleStartMinimized(on)}
        />
      </div>
    </Card>
  );
}
