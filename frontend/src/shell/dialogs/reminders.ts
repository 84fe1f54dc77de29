import type { Task } from '../../api/types';

/** Appends a reminded task unless the same task already waits in the queue. */
export function enqueueReminder(queue: readonly Task[], task: Task): Task[] {
  if (queue.some((queued) => queued.id === task.id)) return queue as Task[];
  return [...queue, task];
}

/** How long a snooze lasts, as the confirmation says it: minutes, hours or days. */
export function snoozeDurationText(minutes: number): string {
  if (minutes < 60) return `${minutes} 分钟`;
  if (minutes < 1440) return `${Math.round(minutes / 60)} 小时`;
  return `${Math.round(minutes / 1440)} 天`;
}

export const SNOOZE_CHOICES: readonly { minutes: number; label: string }[] = [
  { minutes: 5, label: '5 分钟后' },
  { minutes: 15, label: '15 分钟后' },
  { minutes: 60, label: '1 小时后' },
];

/** A "task:reminder" payload is used only when it is a task record. */
export function isReminderTask(payload: unknown): payload is Task {
  return (
    typeof payload === 'object' &&
    payload !== null &&
    typeof (payload as Task).id === 'number' &&
    typeof (payload as Task).title === 'string'
  );
}
