// Text helpers shared by the pages: relative times of stored time stamps, plain-text previews of
// note bodies, and the file name proposed when a note is exported.

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** Reads a stored "YYYY-MM-DD HH:MM:SS" local time stamp; null when it is not one. */
function parseLocalTimestamp(stamp: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})/.exec(stamp);
  if (!m) return null;
  const [, y, mo, d, h, mi, s] = m.map(Number);
  const date = new Date(y, mo - 1, d, h, mi, s);
  return Number.isNaN(date.getTime()) ? null : date;
}

/**
 * "刚刚" under a minute, then whole minutes, hours and days (rounded down) up to a week; older
 * stamps (and text that is no time stamp) show their date, the first ten characters.
 */
export function formatRelativeTime(stamp: string, now: Date = new Date()): string {
  const then = parseLocalTimestamp(stamp);
  if (!then) return stamp.slice(0, 10);
  const elapsed = now.getTime() - then.getTime();
  if (elapsed < MINUTE) return '刚刚';
  if (elapsed < HOUR) return `${Math.floor(elapsed / MINUTE)}分钟前`;
  if (elapsed < DAY) return `${Math.floor(elapsed / HOUR)}小时前`;
  if (elapsed < 7 * DAY) return `${Math.floor(elapsed / DAY)}天前`;
  return stamp.slice(0, 10);
}

const ENTITIES: Record<string, string> = {
  '&nbsp;': ' ',
  '&amp;': '&',
  '&lt;': '<',
  '&gt;': '>',
  '&quot;': '"',
  '&#39;': "'",
};

/**
 * The readable text of a note body: style and script elements go with their content, every
 * other tag goes, the common entities are decoded (in one pass, so "&amp;lt;" stays "&lt;"),
 * and white space is folded to single blanks and trimmed.
 */
export function htmlToPlainText(html: string): string {
  return html
    .replace(/<(style|script)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, '')
    .replace(/<[^>]*>/g, '')
    .replace(/&(?:nbsp|amp|lt|gt|quot|#39);/g, (entity) => ENTITIES[entity])
    .replace(/\s+/g, ' ')
    .trim();
}

/** The start of a note body as plain text, for the lists that show a line of each note. */
export function bodyPreview(body: string, maxChars?: number): string {
  return body ? htmlToPlainText(body).slice(0, maxChars) : '';
}

/**
 * The file name (without extension) proposed for an exported note: the characters that file
 * systems refuse become "_", the result is trimmed, and an empty result is "未命名".
 */
export function exportFileStem(title: string): string {
  return title.replace(/[/\\:*?"<>|]/g, '_').trim() || '未命名';
}

/**
 * A byte count as shown in the interface: bytes under 1 KB ("512 B"), then KB and MB with one
 * decimal ("1.5 KB", "3.2 MB"); with `largest` "GB", sizes from 1 GB on in GB with two decimals.
 */
export function byteSizeText(bytes: number, largest: 'MB' | 'GB' = 'MB'): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  if (largest === 'MB' || bytes < 1073741824) return `${(bytes / 1048576).toFixed(1)} MB`;
  return `${(bytes / 1073741824).toFixed(2)} GB`;
}
