import dayjs from 'dayjs';

/** The calendar date `days` days from `date`, counted on local dates. */
export function shiftDate(date: string, days: number): string {
  return dayjs(date, 'YYYY-MM-DD').add(days, 'day').format('YYYY-MM-DD');
}

/** "2025-03-07" as "2025年3月7日". */
export function displayDate(date: string): string {
  const [y, m, d] = date.split('-').map(Number);
  return `${y}年${m}月${d}日`;
}
