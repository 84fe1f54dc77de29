/** The entry that is no route: choosing it opens the shortcuts dialog. */
export const SHORTCUTS_ENTRY = '#shortcuts';

export interface PalettePage {
  path: string;
  label: string;
}

export const PALETTE_PAGES: readonly PalettePage[] = [
  { path: '/', label: '首页' },
  { path: '/notes', label: '笔记列表' },
  { path: '/search', label: '搜索' },
  { path: '/daily', label: '每日笔记' },
  { path: '/tags', label: '标签' },
  { path: '/graph', label: '知识图谱' },
  { path: '/ai', label: 'AI 助手' },
  { path: '/trash', label: '回收站' },
  { path: '/settings', label: '设置' },
  { path: '/about', label: '关于' },
  { path: SHORTCUTS_ENTRY, label: '快捷键 (F1)' },
];

/** The pages whose label or path contains the query, ignoring case; all of them for no query. */
export function filterPalettePages(query: string, pages: readonly PalettePage[] = PALETTE_PAGES): PalettePage[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [...pages];
  return pages.filter((p) => p.label.toLowerCase().includes(q) || p.path.toLowerCase().includes(q));
}

/** The next selected index when moving by `step` over `count` entries, wrapping at both ends. */
export function moveSelection(index: number, step: 1 | -1, count: number): number {
  if (count === 0) return 0;
  return (((index + step) % count) + count) % count;
}
