export type ThemeCategory = 'light' | 'dark';

export interface ThemeInfo {
  key: string;
  label: string;
  category: ThemeCategory;
  description: string;
  /** Four colours; the theme menu shows the first three as swatches. */
  palette: [string, string, string, string];
  colorPrimary: string;
  borderRadius: number;
}

export const THEMES: readonly ThemeInfo[] = [
  {
    key: 'light-glass',
    label: '柔光毛玻璃',
    category: 'light',
    description: '紫蓝渐变底 + 毛玻璃卡片',
    palette: ['#ede9fe', '#6366f1', '#ec4899', '#1e1b4b'],
    colorPrimary: '#6366f1',
    borderRadius: 12,
  },
  {
    key: 'light-warm',
    label: '暖木书房',
    category: 'light',
    description: '奶油底色 + 棕橙暖色调',
    palette: ['#faf8f5', '#c2713a', '#6b8e5e', '#e6a849'],
    colorPrimary: '#c2713a',
    borderRadius: 8,
  },
  {
    key: 'dark-starry',
    label: '星空沉浸',
    category: 'dark',
    description: '深空黑 + 紫青渐变 + 粒子',
    palette: ['#0a0a12', '#a78bfa', '#67e8f9', '#f472b6'],
    colorPrimary: '#a78bfa',
    borderRadius: 14,
  },
  {
    key: 'dark-mocha',
    label: '摩卡棕夜',
    category: 'dark',
    description: '深紫棕 + 琥珀金 + 彩色标签',
    palette: ['#1e1e2e', '#f5bd69', '#cba6f7', '#94e2d5'],
    colorPrimary: '#f5bd69',
    borderRadius: 10,
  },
];

export function findTheme(key: string): ThemeInfo | undefined {
  return THEMES.find((theme) => theme.key === key);
}

/** The theme whose animated particle background lies behind the whole window. */
export const PARTICLE_THEME = 'dark-starry';
