import { LeftOutlined, RightOutlined } from '@ant-design/icons';
import { Button, theme, Tooltip } from 'antd';
import dayjs, { type Dayjs } from 'dayjs';
import { useState } from 'react';
import type { Task } from '../../api/types';
import { localDateText } from '../../components/localDate';
import { calendarDays, dueDay } from './taskDates';
import { droppedTaskId, PRIORITIES, PRIORITY_LABELS, startTaskDrag, usePriorityColors, type PriorityColors } from './taskMeta';
import type { TaskActions } from './TaskParts';

const WEEKDAYS = ['周一', '周二', '周三', '周四', '周五', '周六', '周日'];
const CHIPS_PER_DAY = 4;
const UNSCHEDULED = 'unscheduled';

interface Props {
  tasks: Task[];
  /** Done tasks of the whole library: the calendar itself is given only open ones. */
  doneCount: number;
  actions: TaskActions;
  onCreateOn(day: string): void;
  onDropOnDay(taskId: number, day: string): void;
  onDropOnTray(taskId: number): void;
}

function TaskChip({ task, colors, onOpen }: { task: Task; colors: PriorityColors; onOpen(): void }) {
  const color = colors[task.priority].color;
  return (
    <Tooltip title={task.title}>
      <div
        className="task-chip"
        data-task-id={task.id}
        draggable
        style={{ color, borderLeftColor: color, background: `color-mix(in srgb, ${color} 10%, transparent)` }}
        onDragStart={(e) => startTaskDrag(e, task.id)}
        onClick={(e) => {
          e.stopPropagation();
          onOpen();
        }}
        onDoubleClick={(e) => e.stopPropagation()}
      >
        {task.title}
      </div>
    </Tooltip>
  );
}

/** The month calendar: open tasks on their due days, and a tray of those without a date. */
export function TaskCalendar({ tasks, doneCount, actions, onCreateOn, onDropOnDay, onDropOnTray }: Props) {
  const { token } = theme.useToken();
  const colors = usePriorityColors();
  const [month, setMonth] = useState<Dayjs>(() => dayjs().startOf('month'));
  const [overDay, setOverDay] = useState<string | null>(null);
  const today = localDateText();
  const shownMonth = month.format('YYYY-MM');

  const open = tasks.filter((t) => t.status === 0);
  const byDay = new Map<string, Task[]>();
  for (const task of open) {
    if (!task.due_date) continue;
    const day = dueDay(task.due_date);
    byDay.set(day, [...(byDay.get(day) ?? []), task]);
  }
  const unscheduled = open.filter((t) => !t.due_date);

  const dropTarget = (key: string, onDrop: (id: number) => void) => ({
    onDragOver: (e: React.DragEvent) => {
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      if (overDay !== key) setOverDay(key);
    },
    onDragLeave: (e: React.DragEvent) => {
      if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOverDay((d) => (d === key ? null : d));
    },
    onDrop: (e: React.DragEvent) => {
      e.preventDefault();
      setOverDay(null);
      onDrop(droppedTaskId(e));
    },
  });

  return (
    <div className="task-calendar">
      <div className="task-calendar-toolbar">
        <Button size="small" onClick={() => setMonth(dayjs().startOf('month'))}>
          今天
        </Button>
        <Button size="small" type="text" aria-label="上个月" icon={<LeftOutlined />} onClick={() => setMonth((m) => m.subtract(1, 'month'))} />
        <Button size="small" type="text" aria-label="下个月" icon={<RightOutlined />} onClick={() => setMonth((m) => m.add(1, 'month'))} />
        <span className="task-calendar-title">{month.format('YYYY 年 M 月')}</span>
        <span className="task-calendar-legend">
          {PRIORITIES.map((p) => (
            <span key={p} className="task-legend-item">
              <span className="task-dot" style={{ background: colors[p].color }} />
              {PRIORITY_LABELS[p]} {open.filter((t) => t.priority === p).length}
            </span>
          ))}
          <span className="task-legend-item" style={{ color: token.colorSuccess }}>
            已完成 {doneCount}
          </span>
        </span>
      </div>
      <div className="task-calendar-grid">
        {WEEKDAYS.map((name, i) => (
          <div key={name} className={`task-weekday${i >= 5 ? ' task-weekday-weekend' : ''}`}>
            {name}
          </div>
        ))}
        {calendarDays(month).map((day) => {
          const inMonth = day.startsWith(shownMonth);
          const isToday = day === today;
          const dayTasks = byDay.get(day) ?? [];
          const classes = ['task-day'];
          if (!inMonth) classes.push('task-day-outside');
          if (isToday) classes.push('task-day-today');
          if (overDay === day) classes.push('task-day-over');
          return (
            <Tooltip key={day} title="双击空白可在这一天新建任务" mouseEnterDelay={0.8}>
              <div className={classes.join(' ')} data-day={day} onDoubleClick={() => onCreateOn(day)} {...dropTarget(day, (id) => onDropOnDay(id, day))}>
                <div className="task-day-head">
                  <span className="task-day-number">{Number(day.slice(8))}</span>
                  {isToday && <span className="task-today-badge">今</span>}
                </div>
                {dayTasks.slice(0, CHIPS_PER_DAY).map((task) => (
                  <TaskChip key={task.id} task={task} colors={colors} onOpen={() => actions.edit(task)} />
                ))}
                {dayTasks.length > CHIPS_PER_DAY && <div className="task-day-more">+{dayTasks.length - CHIPS_PER_DAY} 更多</div>}
              </div>
            </Tooltip>
          );
        })}
      </div>
      <div className={`task-tray${overDay === UNSCHEDULED ? ' task-tray-over' : ''}`} {...dropTarget(UNSCHEDULED, onDropOnTray)}>
        <div className="task-tray-head">
          <span className="task-tray-title">未安排日期 · {unscheduled.length}</span>
          <span className="task-tray-hint">拖日历里的任务到这里清空日期；或把这里的任务拖到某一天</span>
        </div>
        <div className="task-tray-chips">
          {unscheduled.length === 0 ? (
            <span className="task-tray-none">暂无</span>
          ) : (
            unscheduled.map((task) => <TaskChip key={task.id} task={task} colors={colors} onOpen={() => actions.edit(task)} />)
          )}
        </div>
      </div>
    </div>
  );
}
