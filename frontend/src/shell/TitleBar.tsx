import {
  ArrowLeftOutlined,
  ArrowRightOutlined,
  BorderOutlined,
  CloseOutlined,
  MenuFoldOutlined,
  MenuUnfoldOutlined,
  MinusOutlined,
  PushpinFilled,
  PushpinOutlined,
  SearchOutlined,
  SettingOutlined,
  SwitcherOutlined,
} from '@ant-design/icons';
import { Button, Tooltip } from 'antd';
import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { appWindow } from '../api/platform';
import { UpdateAvailableButton } from '../components/update/UpdateAvailableButton';
import { useUiStore } from '../stores/ui';
import { ThemeMenu } from '../theme/ThemeMenu';

function IconButton({ tip, icon, onClick, active }: { tip: string; icon: ReactNode; onClick: () => void; active?: boolean }) {
  // A click puts the tip away until the pointer leaves the button. A tip that opened only after
  // the click (its hover delay outlasting a quick click) would lie over the dialog the click
  // opened and take the Escape meant for that dialog.
  const [tipOpen, setTipOpen] = useState(false);
  const clicked = useRef(false);
  return (
    <Tooltip title={tip} open={tipOpen} onOpenChange={(open) => setTipOpen(open && !clicked.current)}>
      <Button
        type="text"
        aria-label={tip}
        icon={icon}
        onClick={() => {
          clicked.current = true;
          setTipOpen(false);
          onClick();
        }}
        onMouseLeave={() => {
          clicked.current = false;
        }}
        className={active ? 'header-btn-active' : undefined}
      />
    </Tooltip>
  );
}

function WindowButton({ label, onClick, children, danger }: { label: string; onClick: () => void; children: ReactNode; danger?: boolean }) {
  return (
    <button type="button" className={danger ? 'window-btn window-btn-close' : 'window-btn'} title={label} aria-label={label} onClick={onClick}>
      {children}
    </button>
  );
}

/** The drawn title bar: the window has no system frame, so moving and the window buttons live here. */
export function TitleBar({ onOpenPalette }: { onOpenPalette: () => void }) {
  const navigate = useNavigate();
  const sidebarCollapsed = useUiStore((s) => s.sidebarCollapsed);
  const toggleSidebar = useUiStore((s) => s.toggleSidebar);
  const alwaysOnTop = useUiStore((s) => s.alwaysOnTop);
  const setAlwaysOnTop = useUiStore((s) => s.setAlwaysOnTop);
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let alive = true;
    const read = () =>
      appWindow.isMaximized().then(
        (value) => alive && setMaximized(value),
        () => {},
      );
    void read();
    window.addEventListener('resize', read);
    return () => {
      alive = false;
      window.removeEventListener('resize', read);
    };
  }, []);

  const onDragRegionMouseDown = (e: MouseEvent) => {
    if (e.buttons !== 1) return;
    if (e.detail === 2) void appWindow.toggleMaximize().catch(() => {});
    else void appWindow.startDragging().catch(() => {});
  };

  return (
    <header className="app-header">
      <Button
        type="text"
        aria-label="侧栏"
        icon={sidebarCollapsed ? <MenuUnfoldOutlined /> : <MenuFoldOutlined />}
        onClick={toggleSidebar}
      />
      <IconButton tip="后退 (Alt+←)" icon={<ArrowLeftOutlined />} onClick={() => navigate(-1)} />
      <IconButton tip="前进 (Alt+→)" icon={<ArrowRightOutlined />} onClick={() => navigate(1)} />
      <div className="drag-region" data-testid="drag-region" onMouseDown={onDragRegionMouseDown} />
      <UpdateAvailableButton />
      <IconButton tip="搜索 (Ctrl+K)" icon={<SearchOutlined />} onClick={onOpenPalette} />
      <ThemeMenu />
      <Button type="text" title="设置" aria-label="设置" icon={<SettingOutlined />} onClick={() => navigate('/settings')} />
      <IconButton
        tip={alwaysOnTop ? '取消置顶' : '窗口置顶'}
        icon={alwaysOnTop ? <PushpinFilled /> : <PushpinOutlined />}
        active={alwaysOnTop}
        onClick={() => void setAlwaysOnTop(!alwaysOnTop)}
      />
      <div className="window-buttons">
        <WindowButton label="最小化" onClick={() => void appWindow.minimize().catch(() => {})}>
          <MinusOutlined />
        </WindowButton>
        <WindowButton label={maximized ? '还原' : '最大化'} onClick={() => void appWindow.toggleMaximize().catch(() => {})}>
          {maximized ? <SwitcherOutlined /> : <BorderOutlined />}
        </WindowButton>
        <WindowButton label="关闭" danger onClick={() => void appWindow.close().catch(() => {})}>
          <CloseOutlined />
        </WindowButton>
      </div>
    </header>
  );
}
