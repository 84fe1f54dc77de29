// Due dates of tasks. A whole-day due date is "YYYY-MM-DD"; a timed one "YYYY-MM-DD HH:mm:ss".
// Days are compared as their "YYYY-MM-DD" texts, in local time.
import dayjs, { type Dayjs } from 'dayjs';
import type { Task } from '../../api/types';

const DAY_FORMAT = 'YYYY-MM-DD';

/** The day of a due date: its first ten characters. */
export function dueDay(due: string): string {
  return due.slice(0, 10);
}

/** A due date longer than a bare day carries a time of day. */
export function isTimed(due: string): boolean {
  return due.length > 10;
}

/** "HH:mm" of a timed due date (characters 12 to 16), or "" for a whole day. */
export function dueTime(due: string): string {
  return isTimed(due) ? due.slice(11, 16) : '';
}

/** Whole days from `from` to `to`, both "YYYY-MM-DD"; counted on the calendar, not in hours. */
export function daysBetween(from: string, to: string): number {
  const [fy, fm, fd] = from.split('-').map(Number);
  const [ty, tm, td] = to.split('-').map(Number);
  return Math.round((Date.UTC(ty, tm - 1, td) - Date.UTC(fy, fm - 1, fd)) / 86_400_000);
}

export type TaskGroupKey = 'overdue' | 'today' | 'upcoming' | 'none' | 'done';

export const TASK_GROUP_ORDER: readonly TaskGroupKey[] = ['overdue', 'today', 'upcoming', 'none', 'done'];

export const TASK_GROUP_TITLES: Record<TaskGroupKey, string> = {
  overdue: '逾期',
  today: '今天',
  upcoming: '即将到期',
  none: '无截止',
  done: '已完成',
};

/** The list group of a task; a timed task due earlier today is still "today". */
export function taskGroup(task: Pick<Task, 'status' | 'due_date'>, today: string): TaskGroupKey {
  if (task.status === 1) return 'done';
  if (!task.due_date) return 'none';
  const day = dueDay(task.due_date);
  if (day < today) return 'overdue';
  if (day === today) return 'today';
  return 'upcoming';
}

/** Splits tasks into the list's groups, keeping their order within each group. */
export function groupTasks<T extends Pick<Task, 'status' | 'due_date'>>(tasks: readonly T[], today: string) {
  const groups = new Map<TaskGroupKey, T[]>(TASK_GROUP_ORDER.map((key) => [key, []]));
  for (const task of tasks) groups.get(taskGroup(task, today))!.push(task);
  return TASK_GROUP_ORDER.map((key) => ({ key, title: TASK_GROUP_TITLES[key], tasks: groups.get(key)! })).filter(
    (group) => group.tasks.length > 0,
  );
}

/** The due label of a list row and whether it reads as overdue. It ignores the task's status. */
export function dueLabel(due: string, today: string): { text: string; overdue: boolean } {
  const day = dueDay(due);
  const suffix = isTimed(due) ? ` ${dueTime(due)}` : '';
  const k = daysBetween(today, day);
  if (k === 0) return { text: `今天${suffix}`, overdue: false };
  if (k < 0) return { text: `逾期 ${-k} 天${suffix}`, overdue: true };
  if (k === 1) return { text: `明天${suffix}`, overdue: false };
  return { text: `${day}（${k} 天后）${suffix}`, overdue: false };
}

/** The due date as a board card shows it: the day, or "YYYY-MM-DD HH:mm" for a timed one. */
export function cardDueText(due: string): string {
  return isTimed(due) ? `${dueDay(due)} ${dueTime(due)}` : due;
}

/**
 * The first cell of the month's six-week grid: the Monday on or before the first of the month
 * (`month` is any day of it).
 */
export function calendarStart(month: Dayjs): Dayjs {
  const first = month.startOf('month');
  return first.subtract((first.day() + 6) % 7, 'day');
}

/** The 42 days of the month's grid, as "YYYY-MM-DD". */
export function calendarDays(month: Dayjs): string[] {
  const start = calendarStart(month);
  return Array.from({ length: 42 }, (_, i) => start.add(i, 'day').format(DAY_FORMAT));
}

/**
 * The due date a task gets when dropped on `day`: the day followed by the task's old time part,
 * so that a timed task keeps its time of day. Null when the task already falls on that day.
 */
export function movedDueDate(oldDue: string | null, day: string): string | null {
  if (oldDue && dueDay(oldDue) === day) return null;
  return day + (oldDue ? oldDue.slice(10) : '');
}

/** The Saturday of the current week (weeks run Sunday to Saturday), at the start of the day. */
export function weekendDay(now: Dayjs): Dayjs {
  return now.day(6).startOf('day');
}

/** The reminder time of whole-day tasks from the stored setting; "09:00" unless it starts "HH:mm". */
export function allDayReminderTime(value: unknown): string {
  return typeof value === 'string' && /^\d\d:\d\d/.test(value) ? value.slice(0, 5) : '09:00';
}

/** A moment as the reminder line writes it: "今天 HH:mm", "明天 …", "昨天 …", else "YYYY-MM-DD HH:mm". */
export function momentText(moment: Dayjs, now: Dayjs): string {
  const days = daysBetween(now.format(DAY_FORMAT), moment.format(DAY_FORMAT));
  const time = moment.format('HH:mm');
  if (days === 0) return `今天 ${time}`;
  if (days === 1) return `明天 ${time}`;
  if (days === -1) return `昨天 ${time}`;
  return moment.format('YYYY-MM-DD HH:mm');
}

/**
 * When the reminder of a due date fires: for a whole day, the day at the whole-day reminder
 * time; for a timed date, its own time; seconds dropped; less the reminder minutes.
 */
export function reminderMoment(due: Dayjs, allDay: boolean, minutes: number, allDayTime: string): Dayjs {
  const [h, m] = allDayTime.split(':').map(Number);
  const base = allDay ? due.startOf('day').hour(h).minute(m) : due;
  return base.second(0).millisecond(0).subtract(minutes, 'minute');
}

/** The due date as it is sent: a bare day for a whole day, else with the time. */
export function dueDateText(due: Dayjs, allDay: boolean): string {
  return allDay ? due.format(DAY_FORMAT) : due.format('YYYY-MM-DD HH:mm:ss');
}

/** Reads a stored due date back into a moment (local time). */
export function parseDue(due: string): Dayjs {
  const [y, mo, d] = dueDay(due).split('-').map(Number);
  let moment = dayjs(new Date(y, mo - 1, d));
  if (isTimed(due)) {
    const [h, mi, s] = due.slice(11).split(':').map(Number);
    moment = moment.hour(h || 0).minute(mi || 0).second(s || 0);
  }
  return moment;
}
