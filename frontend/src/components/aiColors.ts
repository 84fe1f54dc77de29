import type { theme } from 'antd';
import type { CSSProperties } from 'react';

type Token = ReturnType<typeof theme.useToken>['token'];

/** The component library's colours of the current theme, for the page's and the popup's style sheets. */
export function aiColors(token: Token): CSSProperties {
  return {
    '--ai-primary': token.colorPrimary,
    '--ai-primary-bg': token.colorPrimaryBg,
    '--ai-bg-container': token.colorBgContainer,
    '--ai-bg-elevated': token.colorBgElevated,
    '--ai-bg-layout': token.colorBgLayout,
    '--ai-border': token.colorBorderSecondary,
    '--ai-text': token.colorText,
    '--ai-text-secondary': token.colorTextSecondary,
    '--ai-text-faint': token.colorTextQuaternary,
    '--ai-fill': token.colorFillTertiary,
    '--ai-fill-faint': token.colorFillQuaternary,
    '--ai-shadow': token.boxShadowSecondary,
    '--ai-error': token.colorError,
  } as CSSProperties;
}
