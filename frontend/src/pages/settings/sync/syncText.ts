// What the sync panel shows that does not depend on React: scope choices, the proposed package
// name, the automatic-push interval and the lines of the history dialog.
import type { SyncManifest, SyncScope, SyncStats } from '../../../api/types';
import { byteSizeText } from '../../../components/text';

export const SCOPE_FLAGS: { key: keyof SyncScope; label: string; hint?: string }[] = [
  { key: 'notes', label: '笔记元数据', hint: '包含文件夹/标签/链接/AI 对话' },
  { key: 'images', label: '图片（qv_assets/）' },
  { key: 'pdfs', label: 'PDF 原文件（pdfs/）', hint: '可能较大' },
  { key: 'sources', label: 'Word 原文件（sources/）' },
  { key: 'settings', label: '应用设置（settings.json）' },
];

const scopeOf = (...on: (keyof SyncScope)[]): SyncScope => ({
  notes: on.includes('notes'),
  images: on.includes('images'),
  pdfs: on.includes('pdfs'),
  sources: on.includes('sources'),
  settings: on.includes('settings'),
});

export const FULL_SCOPE = scopeOf('notes', 'images', 'pdfs', 'sources', 'settings');

export const SCOPE_PRESETS: { label: string; scope: SyncScope }[] = [
  { label: '全量', scope: FULL_SCOPE },
  { label: '仅元数据', scope: scopeOf('notes', 'settings') },
  { label: '笔记+图片', scope: scopeOf('notes', 'settings', 'images') },
];

export const DEFAULT_INTERVAL_MIN = 30;

/** The file name proposed for an exported package: the date is the UTC one. */
export function defaultPackageFileName(now: Date = new Date()): string {
  return `cairnote-backup-${now.toISOString().slice(0, 10)}.zip`;
}

/**
 * The interval in minutes that a stored or typed text stands for: its number, or 30 when it is
 * empty, zero or not a number. Values below the scheduler's minimum are kept: the backend
 * applies its own minimum.
 */
export function intervalMinutes(text: string | number | null | undefined): number {
  const n = typeof text === 'number' ? text : Number(text ?? '');
  return Number.isFinite(n) && n !== 0 ? n : DEFAULT_INTERVAL_MIN;
}

/** "{device}（{exportedAt}），{n} 条笔记": how a package's manifest is named in messages. */
export function manifestSummary(manifest: SyncManifest): string {
  return `${manifest.device}（${manifest.exportedAt}），${manifest.stats.notesCount} 条笔记`;
}

export function assetCount(stats: SyncStats): number {
  return stats.imagesCount + stats.pdfsCount + stats.sourcesCount;
}

/** History tag of a run's direction; a failed run's tag is red whatever its direction. */
export function historyTag(direction: string, success: boolean): { label: string; color?: string } {
  const known: Record<string, { label: string; color: string }> = {
    push: { label: '推送', color: 'blue' },
    pull: { label: '拉取', color: 'geekblue' },
    export: { label: '导出', color: 'purple' },
    import: { label: '导入', color: 'cyan' },
  };
  const tag = Object.hasOwn(known, direction) ? known[direction] : { label: direction, color: undefined };
  return success ? tag : { label: tag.label, color: 'red' };
}

const COUNT_PARTS: [keyof SyncStats, string][] = [
  ['notesCount', '笔记'],
  ['foldersCount', '文件夹'],
  ['tagsCount', '标签'],
  ['imagesCount', '图片'],
  ['pdfsCount', 'PDF'],
  ['sourcesCount', 'Word'],
];

/** The statistics of a successful run as the history shows them, from its stored JSON text. */
export function historyStatsText(statsJson: string): string {
  let stats: unknown;
  try {
    stats = JSON.parse(statsJson);
  } catch {
    return '（无法解析统计）';
  }
  const record = stats !== null && typeof stats === 'object' ? (stats as Record<string, unknown>) : {};
  const parts: string[] = [];
  for (const [key, unit] of COUNT_PARTS) {
    const n = record[key];
    if (typeof n === 'number' && n !== 0) parts.push(`${n} ${unit}`);
  }
  const size = record.assetsSize;
  if (typeof size === 'number' && size > 0) parts.push(byteSizeText(size, 'GB'));
  return parts.length > 0 ? parts.join(' · ') : '（空快照）';
}
