/** The local calendar date of a moment as "YYYY-MM-DD": what the interface calls today. */
export function localDateText(moment: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${moment.getFullYear()}-${pad(moment.getMonth() + 1)}-${pad(moment.getDate())}`;
}
