import { BgColorsOutlined, CheckOutlined } from '@ant-design/icons';
import { Button, Dropdown, Tooltip, type MenuProps } from 'antd';
import { activeTheme, useUiStore } from '../stores/ui';
import { THEMES, type ThemeCategory, type ThemeInfo } from './themes';

function themeItem(theme: ThemeInfo, active: string): NonNullable<MenuProps['items']>[number] {
  return {
    key: theme.key,
    label: (
      <span className="theme-menu-entry">
        <span className="theme-swatches">
          {theme.palette.slice(0, 3).map((color) => (
            <span key={color} className="theme-swatch" style={{ background: color }} />
          ))}
        </span>
        <span className="theme-label">{theme.label}</span>
        {theme.key === active && <CheckOutlined className="theme-check" />}
      </span>
    ),
  };
}

function group(label: string, category: ThemeCategory, active: string): NonNullable<MenuProps['items']>[number] {
  return {
    type: 'group',
    key: category,
    label,
    children: THEMES.filter((t) => t.category === category).map((t) => themeItem(t, active)),
  };
}

/** The title bar's theme chooser: the light group first, then the dark one. */
export function ThemeMenu() {
  const active = useUiStore(activeTheme);
  const chooseTheme = useUiStore((s) => s.chooseTheme);
  const items: MenuProps['items'] = [group('亮色主题', 'light', active), group('暗色主题', 'dark', active)];
  return (
    <Dropdown
      trigger={['click']}
      menu={{ items, selectable: true, selectedKeys: [active], onClick: ({ key }) => chooseTheme(key) }}
    >
      <Tooltip title="切换主题">
        <Button type="text" aria-label="切换主题" icon={<BgColorsOutlined />} />
      </Tooltip>
    </Dropdown>
  );
}
