import { lazy, useCallback, useEffect, useState } from 'react';
import { onBackendEvent } from '../../api/events';
import type { Task } from '../../api/types';
import { OnceOpened } from '../../components/OnceOpened';
import { enqueueReminder, isReminderTask } from './reminders';

const ReminderView = lazy(() => import('./ReminderView').then((m) => ({ default: m.ReminderView })));

/**
 * Queues the reminders the backend pushes while the interface runs and shows them one at a
 * time, in arrival order; a task already waiting is not queued twice.
 */
export function TaskReminderDialog() {
  const [queue, setQueue] = useState<Task[]>([]);

  useEffect(() => {
    const registration = onBackendEvent('task:reminder', (payload) => {
      if (isReminderTask(payload)) setQueue((q) => enqueueReminder(q, payload));
    });
    return () => void registration.then((unlisten) => unlisten());
  }, []);

  const dismiss = useCallback(() => setQueue((q) => q.slice(1)), []);

  return (
    <OnceOpened open={queue.length > 0}>
      <ReminderView task={queue[0]} waiting={Math.max(queue.length - 1, 0)} onDismiss={dismiss} />
    </OnceOpened>
  );
}
