import { App, Checkbox, InputNumber, Space, Typography } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { getConfig, setConfig, syncSchedulerReload } from '../../../api/commands';
import { DEFAULT_INTERVAL_MIN, intervalMinutes } from './syncText';

/**
 * The switch and interval of the automatic push. Each change is written to the settings and the
 * backend's timer is told to read them again; the push itself uses the saved WebDAV login.
 */
export function AutoSyncSection() {
  const { message } = App.useApp();
  const [enabled, setEnabled] = useState(false);
  // The stored interval, once read; the field then keeps what the user types as typed.
  const [storedInterval, setStoredInterval] = useState<number | null>(null);

  useEffect(() => {
    let alive = true;
    void Promise.all([
      getConfig('sync.auto_enabled').catch(() => 'false'),
      getConfig('sync.auto_interval_min').catch(() => String(DEFAULT_INTERVAL_MIN)),
    ]).then(([on, minutes]) => {
      if (!alive) return;
      setEnabled(on === 'true');
      setStoredInterval(intervalMinutes(minutes));
    });
    return () => {
      alive = false;
    };
  }, []);

  const toggle = async (next: boolean) => {
    setEnabled(next);
    try {
      await setConfig('sync.auto_enabled', next ? 'true' : 'false');
      await syncSchedulerReload();
      message.success(next ? '已启用自动同步' : '已关闭自动同步');
    } catch (err) {
      message.error(String(err));
    }
  };

  // The field's bounds only limit its arrows: a typed number outside them is written as typed,
  // and the scheduler applies its own minimum.
  // Writes go one after another, so that the last keystroke is the value that stays.
  const writes = useRef<Promise<void>>(Promise.resolve());
  const changeInterval = (value: string | number | null) => {
    const minutes = String(intervalMinutes(value));
    writes.current = writes.current
      .then(() => setConfig('sync.auto_interval_min', minutes))
      .then(() => syncSchedulerReload())
      .catch(() => {});
  };

  return (
    <div className="sync-auto">
      <Checkbox checked={enabled} onChange={(e) => void toggle(e.target.checked)}>
        启用自动同步
      </Checkbox>
      <Space className="sync-auto-interval">
        <span>每</span>
        <InputNumber
          aria-label="自动同步间隔（分钟）"
          style={{ width: 80 }}
          min={5}
          max={1440}
          changeOnBlur={false}
          disabled={!enabled}
          key={storedInterval ?? 'unread'}
          defaultValue={storedInterval ?? DEFAULT_INTERVAL_MIN}
          onInput={changeInterval}
          onStep={(value) => changeInterval(value)}
        />
        <span>分钟推送一次</span>
      </Space>
      <Typography.Paragraph type="secondary" className="sync-auto-note">
        默认关闭。启用后应用在后台按设定间隔自动推送到 WebDAV；推送结果会通过消息提示。最小间隔 5 分钟。
      </Typography.Paragraph>
    </div>
  );
}
