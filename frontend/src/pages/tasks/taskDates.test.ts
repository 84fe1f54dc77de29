import dayjs from 'dayjs';
import { describe, expect, it } from 'vitest';
import {
  allDayReminderTime,
  calendarDays,
  calendarStart,
  dueDateText,
  dueLabel,
  groupTasks,
  momentText,
  movedDueDate,
  parseDue,
  reminderMoment,
  taskGroup,
  weekendDay,
} from './taskDates';

const TODAY = '2025-03-04';

describe('due labels', () => {
  it.each([
    ['2025-03-04', '今天', false],
    ['2025-03-04 08:05:00', '今天 08:05', false],
    ['2025-03-03', '逾期 1 天', true],
    ['2025-02-25 14:30:00', '逾期 7 天 14:30', true],
    ['2024-03-04', '逾期 365 天', true],
    ['2025-03-05', '明天', false],
    ['2025-03-05 23:59:59', '明天 23:59', false],
    ['2025-03-06', '2025-03-06（2 天后）', false],
    ['2025-04-01 09:00:00', '2025-04-01（28 天后） 09:00', false],
  ])('%s is labelled %s', (due, text, overdue) => {
    expect(dueLabel(due, TODAY)).toEqual({ text, overdue });
  });

  it('counts calendar days across a change to summer time', () => {
    expect(dueLabel('2025-03-31', '2025-03-29').text).toBe('2025-03-31（2 天后）');
    expect(dueLabel('2025-10-25', '2025-10-27').text).toBe('逾期 2 天');
  });
});

describe('list groups', () => {
  it.each([
    [{ status: 1, due_date: '2025-03-01' }, 'done'],
    [{ status: 0, due_date: null }, 'none'],
    [{ status: 0, due_date: '2025-03-03 23:59:00' }, 'overdue'],
    // Due earlier today: still today, although the hour is past.
    [{ status: 0, due_date: '2025-03-04 00:01:00' }, 'today'],
    [{ status: 0, due_date: '2025-03-04' }, 'today'],
    [{ status: 0, due_date: '2025-03-05' }, 'upcoming'],
  ] as const)('%o falls in %s', (task, group) => {
    expect(taskGroup(task, TODAY)).toBe(group);
  });

  it('orders the groups and keeps the order inside them', () => {
    const tasks = [
      { id: 1, status: 0, due_date: '2025-03-09' },
      { id: 2, status: 0, due_date: '2025-03-04' },
      { id: 3, status: 0, due_date: null },
      { id: 4, status: 0, due_date: '2025-03-01' },
      { id: 5, status: 0, due_date: '2025-03-06' },
      { id: 6, status: 1, due_date: '2025-03-01' },
    ] as const;
    const groups = groupTasks(tasks, TODAY).map((g) => `${g.title}:${g.tasks.map((t) => t.id).join(',')}`);
    expect(groups).toEqual(['逾期:4', '今天:2', '即将到期:1,5', '无截止:3', '已完成:6']);
  });
});

describe('calendar grid', () => {
  it.each([
    ['2025-09-15', '2025-09-01'], // the 1st is a Monday: the grid starts on it
    ['2025-06-01', '2025-05-26'], // the 1st is a Sunday: six days earlier
    ['2025-03-31', '2025-02-24'], // a Saturday
    ['2026-02-10', '2026-01-26'], // a Sunday
    ['2024-02-29', '2024-01-29'], // a Thursday in a leap year
    ['2025-01-01', '2024-12-30'], // across the year
  ])('the month of %s starts its grid on %s', (day, first) => {
    expect(calendarStart(dayjs(day)).format('YYYY-MM-DD')).toBe(first);
  });

  it('always has six weeks of consecutive days', () => {
    const days = calendarDays(dayjs('2025-03-10'));
    expect(days).toHaveLength(42);
    expect(days[0]).toBe('2025-02-24');
    expect(days[41]).toBe('2025-04-06');
    expect(days).toContain('2025-03-30'); // the day summer time starts in Europe
  });
});

describe('moving a task to a day', () => {
  it.each([
    ['2025-03-04 14:30:00', '2025-03-07', '2025-03-07 14:30:00'],
    ['2025-03-04', '2025-03-07', '2025-03-07'],
    [null, '2025-03-07', '2025-03-07'],
    ['2025-03-07 08:00:00', '2025-03-07', null],
    ['2025-03-07', '2025-03-07', null],
  ])('%s dropped on %s gives %s', (old, day, moved) => {
    expect(movedDueDate(old, day)).toBe(moved);
  });
});

describe('the weekend button', () => {
  it.each([
    ['2025-03-02 10:00', '2025-03-08'], // Sunday: the Saturday six days later
    ['2025-03-05 10:00', '2025-03-08'], // Wednesday
    ['2025-03-08 23:00', '2025-03-08'], // Saturday: today
    ['2025-12-29 10:00', '2026-01-03'], // Monday, across the year
  ])('on %s gives %s', (now, saturday) => {
    const day = weekendDay(dayjs(now));
    expect(day.format('YYYY-MM-DD HH:mm:ss')).toBe(`${saturday} 00:00:00`);
  });
});

describe('reminder moments', () => {
  it.each([
    ['08:30:00', '08:30'],
    ['21:15', '21:15'],
    ['9:00', '09:00'],
    ['', '09:00'],
    [undefined, '09:00'],
    ['ab:cd', '09:00'],
  ])('the setting %s reads as %s', (value, time) => expect(allDayReminderTime(value)).toBe(time));

  it.each([
    // due, whole day, minutes, moment
    ['2025-03-07 14:30:45', false, 15, '2025-03-07 14:15:00'],
    ['2025-03-07 00:10:00', false, 60, '2025-03-06 23:10:00'],
    ['2025-03-07', true, 0, '2025-03-07 08:30:00'],
    ['2025-03-07', true, 1440, '2025-03-06 08:30:00'],
    ['2025-03-07', true, 10080, '2025-02-28 08:30:00'],
  ] as const)('%s (whole day %s) less %i minutes is %s', (due, allDay, minutes, moment) => {
    expect(reminderMoment(parseDue(due), allDay, minutes, '08:30').format('YYYY-MM-DD HH:mm:ss')).toBe(moment);
  });

  it.each([
    ['2025-03-04 18:00', '今天 18:00'],
    ['2025-03-05 07:05', '明天 07:05'],
    ['2025-03-03 23:59', '昨天 23:59'],
    ['2025-03-06 09:00', '2025-03-06 09:00'],
    ['2026-03-04 09:00', '2026-03-04 09:00'],
  ])('%s is written %s', (moment, text) => {
    expect(momentText(dayjs(moment), dayjs('2025-03-04 12:00'))).toBe(text);
  });

  it.each([
    ['2025-03-07', true, '2025-03-07'],
    ['2025-03-07 14:30:00', false, '2025-03-07 14:30:00'],
    ['2025-03-07 14:30:00', true, '2025-03-07'],
  ] as const)('%s is sent (whole day %s) as %s', (due, allDay, sent) => {
    expect(dueDateText(parseDue(due), allDay)).toBe(sent);
  });
});
