import { PlusOutlined, SearchOutlined } from '@ant-design/icons';
import { App, Button, Input, Segmented, Spin, theme } from 'antd';
import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { deleteTask, getTaskStats, listTasks, toggleTaskStatus, updateTask } from '../../api/commands';
import { openPath, openUrl } from '../../api/platform';
import type { Task, TaskLink, TaskPriority, UpdateTaskInput } from '../../api/types';
import { useLatestAnswer } from '../../components/useLatestAnswer';
import { useUiStore } from '../../stores/ui';
import { TaskBoard } from './TaskBoard';
import { TaskCalendar } from './TaskCalendar';
import { TaskDialog, type CreatePreset } from './TaskDialog';
import { TaskList } from './TaskList';
import { movedDueDate } from './taskDates';
import { webAddress } from './taskLinks';
import type { TaskActions } from './TaskParts';
import './tasks.css';

type View = 'list' | 'kanban' | 'calendar';
type Filter = 'todo' | 'done' | 'all';

/** The to-do list in three views: grouped list, board by urgency and month calendar. */
export function TasksPage() {
  const { message } = App.useApp();
  const { token } = theme.useToken();
  const navigate = useNavigate();
  const refreshTaskStats = useUiStore((s) => s.refreshTaskStats);
  const [view, setView] = useState<View>('list');
  const [filter, setFilter] = useState<Filter>('todo');
  const [keyword, setKeyword] = useState('');
  const [tasks, setTasks] = useState<Task[]>([]);
  const [doneCount, setDoneCount] = useState(0);
  const [loading, setLoading] = useState(true);
  const [creating, setCreating] = useState<CreatePreset | null>(null);
  const [editing, setEditing] = useState<Task | null>(null);
  // Answers to a load that a newer one has overtaken are dropped.
  const loads = useLatestAnswer();

  const load = useCallback(async () => {
    const stillLatest = loads.next();
    const status = view !== 'list' || filter === 'todo' ? 0 : filter === 'done' ? 1 : undefined;
    const trimmed = keyword.trim();
    setLoading(true);
    try {
      const loaded = await listTasks({ status, keyword: trimmed || undefined });
      if (!stillLatest()) return;
      setTasks(loaded);
      void refreshTaskStats();
      if (view === 'calendar') getTaskStats().then((stats) => setDoneCount(stats.totalDone), () => {});
    } catch (err) {
      if (stillLatest()) message.error(`加载任务失败: ${String(err)}`);
    } finally {
      if (stillLatest()) setLoading(false);
    }
  }, [view, filter, keyword, message, refreshTaskStats, loads]);

  useEffect(() => {
    void load();
  }, [load]);

  const change = async (call: () => Promise<unknown>, failure: string, success?: string) => {
    try {
      await call();
    } catch (err) {
      message.error(`${failure}: ${String(err)}`);
      return;
    }
    if (success) message.success(success);
    void load();
  };

  const actions: TaskActions = {
    toggle: (task) => void change(() => toggleTaskStatus(task.id), '操作失败'),
    remove: (task) => void change(() => deleteTask(task.id), '删除失败', '已删除'),
    edit: (task) => setEditing(task),
    openLink: (link: TaskLink) => {
      if (link.kind === 'note') {
        navigate(`/notes/${link.target}`);
        return;
      }
      // A folder opens in the file manager, a web address in the browser.
      const opened = link.kind === 'url' ? openUrl(webAddress(link.target)) : openPath(link.target);
      opened.catch((err: unknown) => message.error(`打开失败: ${String(err)}`));
    },
  };

  const known = (id: number) => (id > 0 ? tasks.find((t) => t.id === id) : undefined);
  const update = (id: number, input: UpdateTaskInput, failure: string) => void change(() => updateTask(id, input), failure);

  const dropOnColumn = (id: number, priority: TaskPriority) => {
    const task = known(id);
    if (task && task.priority !== priority) update(id, { priority }, '更改紧急度失败');
  };
  const dropOnDay = (id: number, day: string) => {
    const task = known(id);
    const moved = task ? movedDueDate(task.due_date, day) : null;
    if (moved) update(id, { due_date: moved }, '更改日期失败');
  };
  const dropOnTray = (id: number) => {
    const task = known(id);
    if (task?.due_date) update(id, { clear_due_date: true }, '清空日期失败');
  };

  const openCount = tasks.filter((t) => t.status === 0).length;
  const urgentCount = tasks.filter((t) => t.status === 0 && t.priority === 0).length;

  let body;
  if (loading) body = <Spin className="task-loading" size="large" />;
  else if (view === 'list') body = <TaskList tasks={tasks} filter={filter} actions={actions} />;
  else if (view === 'kanban')
    body = <TaskBoard tasks={tasks} actions={actions} onCreate={(priority) => setCreating({ priority })} onDropOn={dropOnColumn} />;
  else
    body = (
      <TaskCalendar
        tasks={tasks}
        doneCount={doneCount}
        actions={actions}
        onCreateOn={(day) => setCreating({ day })}
        onDropOnDay={dropOnDay}
        onDropOnTray={dropOnTray}
      />
    );

  return (
    <section className="tasks-page" aria-label="待办">
      <header className="tasks-header">
        <div className="tasks-heading">
          <h2 className="page-title">待办</h2>
          <span className="tasks-summary">
            {openCount} 条未完成 · <span style={{ color: token.colorError }}>{urgentCount} 条紧急</span>
          </span>
        </div>
        <div className="tasks-controls">
          <Segmented<View>
            value={view}
            onChange={setView}
            options={[
              { value: 'list', label: '列表' },
              { value: 'kanban', label: '看板' },
              { value: 'calendar', label: '日历' },
            ]}
          />
          {view === 'list' && (
            <Segmented<Filter>
              value={filter}
              onChange={setFilter}
              options={[
                { value: 'todo', label: '进行中' },
                { value: 'done', label: '已完成' },
                { value: 'all', label: '全部' },
              ]}
            />
          )}
          <Button type="primary" icon={<PlusOutlined />} onClick={() => setCreating({})}>
            新建任务
          </Button>
        </div>
      </header>
      <Input
        className="tasks-search"
        allowClear
        prefix={<SearchOutlined />}
        placeholder="搜索任务标题 / 描述"
        value={keyword}
        onChange={(e) => setKeyword(e.target.value)}
      />
      <div className="tasks-body">{body}</div>

      <TaskDialog mode="create" open={creating !== null} preset={creating ?? undefined} onClose={() => setCreating(null)} onSaved={() => void load()} />
      <TaskDialog mode="edit" open={editing !== null} task={editing} onClose={() => setEditing(null)} onSaved={() => void load()} />
    </section>
  );
}
