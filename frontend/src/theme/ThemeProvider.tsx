import { ConfigProvider, theme as antdTheme, type ThemeConfig } from 'antd';
import zhCN from 'antd/locale/zh_CN';
import { useLayoutEffect, useMemo, type ReactNode } from 'react';
import { activeTheme, useUiStore } from '../stores/ui';
import { findTheme, type ThemeCategory } from './themes';

/** Marks the root element so that the stylesheet's theme rules apply. */
export function applyThemeAttributes(themeKey: string, category: ThemeCategory): void {
  const root = document.documentElement;
  root.setAttribute('data-theme', themeKey);
  root.setAttribute('data-theme-category', category);
}

export function componentTheme(themeKey: string, category: ThemeCategory): ThemeConfig {
  const info = findTheme(themeKey);
  return {
    algorithm: category === 'dark' ? antdTheme.darkAlgorithm : antdTheme.defaultAlgorithm,
    // A stored key that names no theme gets no colour or radius of its own. The font stacks are
    // the stylesheet's (themes.css), so that the page and the components draw Chinese alike.
    token: {
      fontFamily: 'var(--qv-font-family)',
      fontFamilyCode: 'var(--qv-font-family-code)',
      ...(info ? { colorPrimary: info.colorPrimary, borderRadius: info.borderRadius } : {}),
    },
  };
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const themeKey = useUiStore(activeTheme);
  const category = useUiStore((s) => s.themeCategory);

  useLayoutEffect(() => applyThemeAttributes(themeKey, category), [themeKey, category]);

  const config = useMemo(() => componentTheme(themeKey, category), [themeKey, category]);

  return (
    // Two-character button texts ("删除", "取消") stay exactly as written.
    <ConfigProvider locale={zhCN} theme={config} button={{ autoInsertSpace: false }}>
      {children}
    </ConfigProvider>
  );
}
