import { Empty, Tag } from 'antd';
import { theme } from 'antd';
import type { Task } from '../../api/types';
import { localDateText } from '../../components/localDate';
import { dueLabel, groupTasks, type TaskGroupKey } from './taskDates';
import { usePriorityColors } from './taskMeta';
import { LinkButton, RowActions, ToggleButton, type TaskActions } from './TaskParts';

interface Props {
  tasks: Task[];
  filter: 'todo' | 'done' | 'all';
  actions: TaskActions;
}

/** The list view: the loaded tasks in groups by due day, in the backend's order. */
export function TaskList({ tasks, filter, actions }: Props) {
  const { token } = theme.useToken();
  const colors = usePriorityColors();
  const today = localDateText();

  if (tasks.length === 0) {
    return (
      <Empty
        className="task-empty"
        image={Empty.PRESENTED_IMAGE_SIMPLE}
        description={filter === 'done' ? '暂无已完成任务' : '还没有任务，点右上「新建任务」开始吧'}
      />
    );
  }

  const groupColor: Record<TaskGroupKey, string> = {
    overdue: token.colorError,
    today: token.colorWarning,
    upcoming: token.colorPrimary,
    none: token.colorTextSecondary,
    done: token.colorTextSecondary,
  };

  return (
    <div className="task-list">
      {groupTasks(tasks, today).map((group) => (
        <section key={group.key} className="task-group" data-group={group.key}>
          <h3 className="task-group-title" style={{ color: groupColor[group.key] }}>
            {group.title} · {group.tasks.length}
          </h3>
          {group.tasks.map((task) => {
            const done = task.status === 1;
            const due = task.due_date ? dueLabel(task.due_date, today) : null;
            return (
              <div key={task.id} className={`task-row${done ? ' task-row-done' : ''}`} data-task-id={task.id}>
                <ToggleButton task={task} onToggle={() => actions.toggle(task)} />
                <span className="task-dot" style={{ background: colors[task.priority].color, opacity: done ? 0.35 : 1 }} />
                <div className="task-row-main">
                  <div className="task-row-line">
                    <span className="task-title">{task.title}</span>
                    {due && (
                      <span className={`task-due${due.overdue ? ' task-due-overdue' : ''}`} style={due.overdue ? { color: token.colorError, background: token.colorErrorBg } : undefined}>
                        {due.text}
                      </span>
                    )}
                    {task.important && (
                      <Tag color="warning" className="task-important">
                        重要
                      </Tag>
                    )}
                  </div>
                  {task.description && <div className="task-description">{task.description}</div>}
                  {task.links.length > 0 && (
                    <div className="task-links">
                      {task.links.map((link) => (
                        <LinkButton key={link.id} link={link} onOpen={() => actions.openLink(link)} />
                      ))}
                    </div>
                  )}
                </div>
                <RowActions task={task} actions={actions} />
              </div>
            );
          })}
        </section>
      ))}
    </div>
  );
}
