import { PlusOutlined } from '@ant-design/icons';
import { App, Button, Checkbox, DatePicker, Dropdown, Input, Modal, Segmented, Select, Tag, TimePicker, type InputRef } from 'antd';
import dayjs, { type Dayjs } from 'dayjs';
import { useEffect, useRef, useState } from 'react';
import { addTaskLink, createTask, getConfig, removeTaskLink, updateTask } from '../../api/commands';
import { openFolderDialog } from '../../api/platform';
import type { Note, Task, TaskLinkInput, TaskPriority } from '../../api/types';
import { useDialogHoldingText } from '../../components/dialogHoldingText';
import { NotePicker } from './NotePicker';
import { allDayReminderTime, dueDateText, momentText, parseDue, reminderMoment, weekendDay } from './taskDates';
import { LinkKindIcon, PRIORITIES, PRIORITY_LABELS, REMINDER_CHOICES, usePriorityColors } from './taskMeta';

export interface CreatePreset {
  priority?: TaskPriority;
  /** A whole-day due day, "YYYY-MM-DD". */
  day?: string;
}

interface Props {
  open: boolean;
  mode: 'create' | 'edit';
  /** The task being edited. */
  task?: Task | null;
  preset?: CreatePreset;
  onClose(): void;
  /** After each successful save; the page reloads its tasks. */
  onSaved(): void;
}

const LINK_COLORS = { note: 'blue', path: 'purple', url: 'green' } as const;

/** The last segment of a folder path, split at "/" or "\". */
export function folderLabel(path: string): string {
  const parts = path.split(/[/\\]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

/** Creates a task or edits one; the modal is built afresh at each opening. */
export function TaskDialog(props: Props) {
  const { setHoldsText, closing } = useDialogHoldingText(props.open);
  return (
    <Modal
      open={props.open}
      title={props.mode === 'edit' ? '编辑任务' : '新建任务'}
      width={520}
      destroyOnHidden
      onCancel={props.onClose}
      {...closing}
      footer={null}
      className="task-dialog"
    >
      {props.open && <TaskForm {...props} onTyped={setHoldsText} />}
    </Modal>
  );
}

function TaskForm({ task, preset, onClose, onSaved, onTyped }: Props & { onTyped(typed: boolean): void }) {
  const { message } = App.useApp();
  const colors = usePriorityColors();
  const editing = Boolean(task);
  const [title, setTitle] = useState(task?.title ?? '');
  const [description, setDescription] = useState(task?.description ?? '');
  const [priority, setPriority] = useState<TaskPriority>(task?.priority ?? preset?.priority ?? 1);
  const [important, setImportant] = useState(task?.important ?? false);
  const [due, setDue] = useState<Dayjs | null>(() =>
    task?.due_date ? parseDue(task.due_date) : preset?.day ? parseDue(preset.day) : null,
  );
  const [allDay, setAllDay] = useState(() => !task?.due_date || task.due_date.length <= 10);
  const [remind, setRemind] = useState<number | null>(task?.remind_before_minutes ?? null);
  const [links, setLinks] = useState<TaskLinkInput[]>(
    () => task?.links.map((l) => ({ kind: l.kind, target: l.target, label: l.label ?? undefined })) ?? [],
  );
  const [allDayTime, setAllDayTime] = useState('09:00');
  const [adding, setAdding] = useState<'note' | 'url' | null>(null);
  const [urlText, setUrlText] = useState('');
  const [keepCreating, setKeepCreating] = useState(false);
  const [saving, setSaving] = useState(false);
  const titleInput = useRef<InputRef>(null);

  // What was typed or chosen here, which a click beside the dialog must not throw away.
  const typed =
    title !== (task?.title ?? '') || description !== (task?.description ?? '') || urlText !== '' || links.length !== (task?.links.length ?? 0);
  useEffect(() => onTyped(typed), [typed, onTyped]);

  useEffect(() => {
    getConfig('all_day_reminder_time').then(
      (value) => setAllDayTime(allDayReminderTime(value)),
      () => {},
    );
    // The modal's own focus handling runs first; the title field takes the focus after it.
    const timer = setTimeout(() => titleInput.current?.focus(), 50);
    return () => clearTimeout(timer);
  }, []);

  const pickDay = (day: Dayjs | null) => {
    if (!day) return setDue(null);
    if (allDay) return setDue(day.startOf('day'));
    const time = due ?? day.hour(9).minute(0);
    setDue(day.startOf('day').hour(time.hour()).minute(time.minute()).second(0));
  };

  const switchAllDay = (on: boolean) => {
    setAllDay(on);
    if (!due) return;
    setDue(on ? due.startOf('day') : due.hour(9).minute(0).second(0));
  };

  const addLink = (link: TaskLinkInput) => setLinks((current) => [...current, link]);

  const pickNote = (note: Note) => {
    const target = String(note.id);
    if (links.some((l) => l.kind === 'note' && l.target === target)) {
      message.warning('该笔记已关联');
      return;
    }
    addLink({ kind: 'note', target, label: note.title });
  };

  const pickFolder = async () => {
    try {
      const path = await openFolderDialog();
      if (path) addLink({ kind: 'path', target: path, label: folderLabel(path) });
    } catch (err) {
      message.error(`选择目录失败: ${String(err)}`);
    }
  };

  const save = async () => {
    const trimmed = title.trim();
    if (!trimmed) {
      message.warning('请填写任务标题');
      return;
    }
    const dueText = due ? dueDateText(due, allDay) : null;
    const body = description.trim() || null;
    setSaving(true);
    try {
      if (task) {
        await updateTask(task.id, {
          title: trimmed,
          description: body,
          priority,
          important,
          due_date: dueText ?? undefined,
          clear_due_date: dueText === null,
          remind_before_minutes: remind ?? undefined,
          clear_remind_before_minutes: remind === null,
        });
        // The links are replaced as a whole; a link that fails to go or come is let be.
        for (const link of task.links) await removeTaskLink(link.id).catch(() => {});
        for (const link of links) await addTaskLink(task.id, link).catch(() => {});
        message.success('已保存');
      } else {
        await createTask({
          title: trimmed,
          description: body,
          priority,
          important,
          due_date: dueText,
          remind_before_minutes: remind,
          links,
        });
        message.success('已创建');
      }
    } catch (err) {
      message.error(`保存失败: ${String(err)}`);
      setSaving(false);
      return;
    }
    setSaving(false);
    onSaved();
    if (!task && keepCreating) {
      setTitle('');
      setDescription('');
      setLinks([]);
      titleInput.current?.focus();
    } else {
      onClose();
    }
  };

  let reminderLine: React.ReactNode = null;
  if (due && remind !== null) {
    const moment = reminderMoment(due, allDay, remind, allDayTime);
    const now = dayjs();
    const ahead = moment.isAfter(now);
    reminderLine = (
      <div className="task-reminder-line">
        {ahead && (
          <>
            将于 <b>{momentText(moment, now)}</b> 提醒
          </>
        )}
        {allDay && `${ahead ? ' · ' : ''}全天基准 ${allDayTime}（可在设置中修改）`}
      </div>
    );
  }

  return (
    <div className="task-form">
      <label className="task-field-label">
        标题 <span className="task-required">*</span>
      </label>
      <Input
        ref={titleInput}
        value={title}
        placeholder="做什么？"
        onChange={(e) => setTitle(e.target.value)}
        onPressEnter={() => void save()}
      />

      <label className="task-field-label">紧急度</label>
      <Segmented<TaskPriority>
        value={priority}
        onChange={setPriority}
        options={PRIORITIES.map((p) => ({
          value: p,
          label: (
            <span className="task-priority-option">
              <span className="task-dot" style={{ background: colors[p].color }} />
              {PRIORITY_LABELS[p]}
            </span>
          ),
        }))}
      />

      <label className="task-field-label">重要性（可选）</label>
      <Checkbox checked={important} onChange={(e) => setImportant(e.target.checked)}>
        标记为重要
      </Checkbox>

      <label className="task-field-label">截止时间</label>
      <div className="task-due-row">
        <DatePicker value={due} format="YYYY-MM-DD" placeholder="选择日期" allowClear={false} onChange={pickDay} />
        <Button size="small" onClick={() => setDue(dayjs().startOf('day'))}>
          今天
        </Button>
        <Button size="small" onClick={() => setDue(dayjs().add(1, 'day').startOf('day'))}>
          明天
        </Button>
        <Button size="small" onClick={() => setDue(weekendDay(dayjs()))}>
          本周末
        </Button>
        {due && (
          <Button size="small" type="text" onClick={() => setDue(null)}>
            清空
          </Button>
        )}
      </div>
      <div className="task-due-row">
        <Checkbox checked={allDay} disabled={!due} onChange={(e) => switchAllDay(e.target.checked)}>
          全天
        </Checkbox>
        {due && !allDay && (
          <TimePicker
            value={due}
            format="HH:mm"
            minuteStep={5}
            allowClear={false}
            needConfirm={false}
            onChange={(time) => time && setDue(due.hour(time.hour()).minute(time.minute()).second(0))}
          />
        )}
      </div>

      <label className="task-field-label">提醒</label>
      <Select<number | 'none'>
        className="task-remind-select"
        disabled={!due}
        value={remind ?? 'none'}
        onChange={(value) => setRemind(value === 'none' ? null : value)}
        options={REMINDER_CHOICES.map((c) => ({ value: c.value ?? 'none', label: c.label }))}
      />
      {reminderLine}

      <label className="task-field-label">描述（可选）</label>
      <Input.TextArea rows={2} value={description} placeholder="备注 / 上下文" onChange={(e) => setDescription(e.target.value)} />

      <label className="task-field-label">关联</label>
      <div className="task-link-editor">
        {links.map((link, index) => (
          <Tag
            key={`${link.kind}:${link.target}:${index}`}
            color={LINK_COLORS[link.kind]}
            icon={<LinkKindIcon kind={link.kind} />}
            closable
            onClose={(e) => {
              e.preventDefault();
              setLinks((current) => current.filter((_, i) => i !== index));
            }}
          >
            {link.label || link.target}
          </Tag>
        ))}
        {adding === 'note' ? (
          <NotePicker onPick={pickNote} onClose={() => setAdding(null)} />
        ) : adding === 'url' ? (
          <Input
            size="small"
            autoFocus
            style={{ width: 240 }}
            placeholder="粘贴 URL 回车确认"
            value={urlText}
            onChange={(e) => setUrlText(e.target.value)}
            onPressEnter={() => {
              const url = urlText.trim();
              if (!url) return;
              addLink({ kind: 'url', target: url, label: url });
              setUrlText('');
              setAdding(null);
            }}
            onBlur={() => !urlText.trim() && setAdding(null)}
          />
        ) : (
          <Dropdown
            trigger={['click']}
            menu={{
              items: [
                { key: 'note', label: '笔记' },
                { key: 'path', label: '本地目录' },
                { key: 'url', label: '外部链接' },
              ],
              onClick: ({ key }) => {
                if (key === 'path') void pickFolder();
                else setAdding(key as 'note' | 'url');
              },
            }}
          >
            <Button size="small" type="dashed" icon={<PlusOutlined />}>
              添加关联
            </Button>
          </Dropdown>
        )}
      </div>

      <div className="task-dialog-footer">
        <Checkbox checked={keepCreating} disabled={editing} onChange={(e) => setKeepCreating(e.target.checked)}>
          保存后继续新建下一条
        </Checkbox>
        <span className="task-dialog-buttons">
          <Button onClick={onClose}>取消</Button>
          <Button type="primary" loading={saving} onClick={() => void save()}>
            保存
          </Button>
        </span>
      </div>
    </div>
  );
}
