import { App, Button, Modal, Tag } from 'antd';
import { useRef } from 'react';
import { snoozeTaskReminder, toggleTaskStatus } from '../../api/commands';
import type { Task } from '../../api/types';
import { snoozeDurationText, SNOOZE_CHOICES } from './reminders';
import './dialogs.css';

export interface ReminderViewProps {
  /** The reminder shown now, or none to close the dialog. */
  task: Task | undefined;
  /** How many more reminders wait behind it. */
  waiting: number;
  /** Takes the shown reminder off the queue. */
  onDismiss(): void;
}

/** One reminder with its snooze, dismiss and done buttons. */
export function ReminderView({ task, waiting, onDismiss }: ReminderViewProps) {
  const { message } = App.useApp();
  // The last reminder stays drawn while the dialog fades out.
  const lastShown = useRef<Task | undefined>(undefined);
  if (task) lastShown.current = task;
  const shown = task ?? lastShown.current;

  // Each action takes the reminder off before its call runs, so a second click cannot act on
  // it again; it leaves the queue whether or not the call succeeds.
  const snooze = async (minutes: number) => {
    if (!task) return;
    onDismiss();
    try {
      await snoozeTaskReminder(task.id, minutes);
      message.success(`已推迟 ${snoozeDurationText(minutes)} 再提醒`);
    } catch (err) {
      message.error(`推迟失败: ${String(err)}`);
    }
  };

  const markDone = async () => {
    if (!task) return;
    onDismiss();
    try {
      await toggleTaskStatus(task.id);
      message.success('已标记完成');
    } catch (err) {
      message.error(`操作失败: ${String(err)}`);
    }
  };

  return (
    <Modal
      open={task !== undefined}
      title="⏰ 待办提醒"
      width={440}
      onCancel={() => task && onDismiss()}
      className="task-reminder-dialog"
      footer={
        <div className="reminder-footer">
          <span className="reminder-snooze">
            {SNOOZE_CHOICES.map((choice) => (
              <Button key={choice.minutes} size="small" onClick={() => void snooze(choice.minutes)}>
                {choice.label}
              </Button>
            ))}
          </span>
          <span className="reminder-actions">
            <Button onClick={() => task && onDismiss()}>知道了</Button>
            <Button type="primary" onClick={() => void markDone()}>
              标记完成
            </Button>
          </span>
        </div>
      }
    >
      {shown && (
        <div className="reminder-body">
          <div className="reminder-title-row">
            <span className="reminder-task-title">{shown.title}</span>
            {shown.priority === 0 && <Tag color="red">紧急</Tag>}
            {shown.important && <Tag color="gold">重要</Tag>}
          </div>
          {shown.due_date && <div className="reminder-due">截止 {shown.due_date}</div>}
          {shown.description && <div className="reminder-description">{shown.description}</div>}
          {waiting > 0 && <div className="reminder-more">还有 {waiting} 条待提醒</div>}
        </div>
      )}
    </Modal>
  );
}
