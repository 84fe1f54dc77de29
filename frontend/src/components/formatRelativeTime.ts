const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/**
 * A stored local time stamp ("YYYY-MM-DD HH:mm:ss", no zone) as the lists show it: "刚刚",
 * "{m}分钟前", "{h}小时前", "{d}天前" within a week, else its date.
 */
export function formatRelativeTime(stamp: string, now: Date = new Date()): string {
  // Without a zone the date-time form is read as local time, as the database wrote it.
  const then = new Date(stamp.trim().replace(' ', 'T')).getTime();
  if (Number.isNaN(then)) return stamp.slice(0, 10);
  const elapsed = now.getTime() - then;
  if (elapsed < MINUTE) return '刚刚';
  if (elapsed < HOUR) return `${Math.floor(elapsed / MINUTE)}分钟前`;
  if (elapsed < DAY) return `${Math.floor(elapsed / HOUR)}小时前`;
  if (elapsed < 7 * DAY) return `${Math.floor(elapsed / DAY)}天前`;
  return stamp.slice(0, 10);
}
