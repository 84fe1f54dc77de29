// Text helpers shared by the pages: previews of note bodies and relative times.

/**
 * The readable text of a body: style and script elements go with their content, every other tag
 * goes, the common entities are decoded and white space is collapsed to single blanks.
 */
export function htmlToPlainText(html: string): string {
  return html
    .replace(/<(style|script)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, '')
    .replace(/<[^>]*>/g, '')
    .replace(/&nbsp;/g, ' ')
    .replace(/&amp;/g, '&')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;/g, "'")
    .replace(/\s+/g, ' ')
    .trim();
}

/** Reads a stored local time stamp ("YYYY-MM-DD HH:MM:SS", no zone) as local time. */
export function parseLocalTimestamp(stamp: string): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})/.exec(stamp);
  if (!match) return null;
  const [, y, mo, d, h, mi, s] = match.map(Number);
  return new Date(y, mo - 1, d, h, mi, s);
}

/** "刚刚", "{m}分钟前", "{h}小时前", "{d}天前", or the date for anything a week old or more. */
export function formatRelativeTime(stamp: string, now: Date = new Date()): string {
  const then = parseLocalTimestamp(stamp);
  if (!then) return stamp.slice(0, 10);
  const minutes = Math.floor((now.getTime() - then.getTime()) / 60_000);
  if (minutes < 1) return '刚刚';
  if (minutes < 60) return `${minutes}分钟前`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}小时前`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}天前`;
  return stamp.slice(0, 10);
}

/**
 * The file name proposed for a note's Markdown export: characters that file systems refuse become
 * "_", and an empty result is "未命名".
 */
export function exportFileStem(title: string): string {
  return title.replace(/[/\\:*?"<>|]/g, '_').trim() || '未命名';
}
