// Calendar dates as the daily page counts them: local dates "YYYY-MM-DD", shown as 2025年3月7日.

/** The local calendar date `days` from today. */
export function localDate(days = 0) {
  const d = new Date();
  d.setDate(d.getDate() + days);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

/** A date as the page shows it. */
export function displayDate(date) {
  const [y, m, d] = date.split('-').map(Number);
  return `${y}年${m}月${d}日`;
}
