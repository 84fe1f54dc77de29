import { describe, expect, it } from 'vitest';
import { byteSizeText } from '../../components/text';
import { listedErrors, megabytes, progressPercent, reminderTimeOf } from './settingsText';

describe('settings page readings', () => {
  it.each([
    ['09:30', '09:30'],
    ['09:30:00', '09:30'],
    ['21:05', '21:05'],
    ['9:30', '09:00'],
    ['09:30:0', '09:00'],
    ['09:30 ', '09:00'],
    ['0930', '09:00'],
    ['', '09:00'],
    [null, '09:00'],
  ])('reminder time %j is shown as %s', (stored, shown) => {
    expect(reminderTimeOf(stored)).toBe(shown);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 104858, '5.1 MB'],
  ])('a file of %d bytes is %s', (bytes, label) => {
    expect(byteSizeText(bytes)).toBe(label);
  });

  it('counts megabytes with two decimals and progress in whole percent', () => {
    expect(megabytes(0)).toBe('0.00');
    expect(megabytes(1572864)).toBe('1.50');
    expect(progressPercent(1, 3)).toBe(33);
    expect(progressPercent(2, 3)).toBe(67);
    expect(progressPercent(3, 3)).toBe(100);
    expect(progressPercent(0, 0)).toBe(0);
  });

  it('lists ten errors and counts the rest', () => {
    const errors = Array.from({ length: 12 }, (_, i) => `e${i + 1}`);
    expect(listedErrors(errors)).toEqual({ shown: errors.slice(0, 10), more: '还有 2 条错误...' });
    expect(listedErrors(errors.slice(0, 10))).toEqual({ shown: errors.slice(0, 10), more: null });
    expect(listedErrors([])).toEqual({ shown: [], more: null });
  });
});
