import { describe, expect, it } from 'vitest';
import { displayDate, shiftDate } from './dailyDates';

describe('daily dates', () => {
  it.each([
    ['2025-03-07', '2025年3月7日'],
    ['2025-12-31', '2025年12月31日'],
    ['0999-01-01', '999年1月1日'],
  ])('%s is shown as %s', (date, shown) => expect(displayDate(date)).toBe(shown));

  it.each([
    ['2025-03-01', -1, '2025-02-28'],
    ['2024-03-01', -1, '2024-02-29'],
    ['2025-12-31', 1, '2026-01-01'],
    // The spring-forward day of zones with summer time is still one calendar day.
    ['2025-03-30', 1, '2025-03-31'],
    ['2025-10-26', -1, '2025-10-25'],
  ])('%s shifted by %i is %s', (date, days, shifted) => {
    expect(shiftDate(date, days)).toBe(shifted);
    expect(shiftDate(shifted, -days)).toBe(date);
  });

});
