import { PlusOutlined } from '@ant-design/icons';
import { Button, Tooltip } from 'antd';
import { useState } from 'react';
import type { Task, TaskPriority } from '../../api/types';
import { cardDueText } from './taskDates';
import { droppedTaskId, LinkKindIcon, PRIORITIES, PRIORITY_LABELS, startTaskDrag, usePriorityColors } from './taskMeta';
import { ToggleButton, type TaskActions } from './TaskParts';

interface Props {
  tasks: Task[];
  actions: TaskActions;
  onCreate(priority: TaskPriority): void;
  onDropOn(taskId: number, priority: TaskPriority): void;
}

/** The board: one column per urgency; dragging a card to another column changes its urgency. */
export function TaskBoard({ tasks, actions, onCreate, onDropOn }: Props) {
  const colors = usePriorityColors();
  const [overColumn, setOverColumn] = useState<TaskPriority | null>(null);
  const [draggingId, setDraggingId] = useState<number | null>(null);

  return (
    <div className="task-board">
      {PRIORITIES.map((priority) => {
        const cards = tasks.filter((t) => t.status === 0 && t.priority === priority);
        const over = overColumn === priority;
        const c = colors[priority];
        const label = PRIORITY_LABELS[priority];
        return (
          <section
            key={priority}
            className={`task-column${over ? ' task-column-over' : ''}`}
            data-priority={priority}
            style={{ background: c.bg, borderColor: over ? c.color : c.border }}
            onDragOver={(e) => {
              e.preventDefault();
              e.dataTransfer.dropEffect = 'move';
              if (overColumn !== priority) setOverColumn(priority);
            }}
            onDragLeave={(e) => {
              if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOverColumn(null);
            }}
            onDrop={(e) => {
              e.preventDefault();
              setOverColumn(null);
              setDraggingId(null);
              onDropOn(droppedTaskId(e), priority);
            }}
          >
            <header className="task-column-header">
              <span className="task-dot" style={{ background: c.color }} />
              <span className="task-column-title" style={{ color: priority === 2 ? undefined : c.color }}>
                {label}
              </span>
              <span className="task-column-count">{cards.length}</span>
              <Tooltip title={`新建${label}任务`}>
                <Button size="small" type="text" aria-label={`新建${label}任务`} icon={<PlusOutlined />} onClick={() => onCreate(priority)} />
              </Tooltip>
            </header>
            <div className="task-column-cards">
              {cards.length === 0 && (
                <div className="task-column-empty">{draggingId !== null && over ? '松开鼠标把任务改为此紧急度' : '拖任务到此，或点 + 新建'}</div>
              )}
              {cards.map((task) => (
                <div
                  key={task.id}
                  className={`task-card${draggingId === task.id ? ' task-card-dragging' : ''}`}
                  data-task-id={task.id}
                  draggable
                  style={{ borderLeftColor: c.color }}
                  onDragStart={(e) => {
                    startTaskDrag(e, task.id);
                    setDraggingId(task.id);
                  }}
                  onDragEnd={() => {
                    setDraggingId(null);
                    setOverColumn(null);
                  }}
                  onClick={() => actions.edit(task)}
                >
                  <div className="task-card-line">
                    <ToggleButton task={task} small onToggle={() => actions.toggle(task)} />
                    <span className="task-title">{task.title}</span>
                  </div>
                  {task.due_date && <div className="task-card-due">{cardDueText(task.due_date)}</div>}
                  {task.links.length > 0 && (
                    <div className="task-card-links">
                      {task.links.slice(0, 2).map((link) => (
                        <span key={link.id} className="task-card-link">
                          <LinkKindIcon kind={link.kind} /> {link.label || link.target}
                        </span>
                      ))}
                      {task.links.length > 2 && <span className="task-card-more">+{task.links.length - 2}</span>}
                    </div>
                  )}
                </div>
              ))}
            </div>
          </section>
        );
      })}
    </div>
  );
}
