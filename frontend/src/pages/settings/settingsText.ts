// Small readings of backend values for the settings page.

export const DEFAULT_REMINDER_TIME = '09:00';

/** The stored reminder time as "HH:mm": "HH:mm" or "HH:mm:ss" is taken, anything else is 09:00. */
export function reminderTimeOf(stored: string | null | undefined): string {
  return stored && /^\d{2}:\d{2}(:\d{2})?$/.test(stored) ? stored.slice(0, 5) : DEFAULT_REMINDER_TIME;
}

/** Megabytes with two decimals, as the orphan-image clean-up reports them. */
export function megabytes(bytes: number): string {
  return (bytes / 1024 / 1024).toFixed(2);
}

/** How far a run has come, in whole percent (0 while the total is unknown). */
export function progressPercent(current: number, total: number): number {
  return total > 0 ? Math.round((current / total) * 100) : 0;
}

/** At most this many errors are listed in a result banner; the rest are counted. */
export const LISTED_ERRORS = 10;

/** The errors a banner lists, and the line that counts the others (null when none are left out). */
export function listedErrors(errors: string[]): { shown: string[]; more: string | null } {
  const rest = errors.length - LISTED_ERRORS;
  return { shown: errors.slice(0, LISTED_ERRORS), more: rest > 0 ? `还有 ${rest} 条错误...` : null };
}
