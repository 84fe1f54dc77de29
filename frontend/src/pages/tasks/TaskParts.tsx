import { CheckOutlined, DeleteOutlined, EditOutlined } from '@ant-design/icons';
import { Button, Popconfirm, Tooltip } from 'antd';
import { useState } from 'react';
import type { Task, TaskLink } from '../../api/types';
import { LinkKindIcon } from './taskMeta';

/** What the views may do with a task; the page runs the calls and reloads. */
export interface TaskActions {
  toggle(task: Task): void;
  remove(task: Task): void;
  edit(task: Task): void;
  openLink(link: TaskLink): void;
}

export function ToggleButton({ task, onToggle, small }: { task: Task; onToggle(): void; small?: boolean }) {
  const done = task.status === 1;
  const label = done ? '标记为未完成' : '标记为已完成';
  return (
    <Tooltip title={label}>
      <button
        type="button"
        aria-label={label}
        className={`task-toggle${done ? ' task-toggle-done' : ''}${small ? ' task-toggle-small' : ''}`}
        onClick={(e) => {
          e.stopPropagation();
          onToggle();
        }}
      >
        {done && <CheckOutlined />}
      </button>
    </Tooltip>
  );
}

export function LinkButton({ link, onOpen }: { link: TaskLink; onOpen(): void }) {
  return (
    <Tooltip title={link.target}>
      <Button
        size="small"
        type="text"
        className="task-link-button"
        icon={<LinkKindIcon kind={link.kind} />}
        onClick={(e) => {
          e.stopPropagation();
          onOpen();
        }}
      >
        <span className="task-link-text">{link.label || link.target}</span>
      </Button>
    </Tooltip>
  );
}

/** The hover actions of a list row: edit, and delete behind a confirmation. */
export function RowActions({ task, actions }: { task: Task; actions: TaskActions }) {
  const [asking, setAsking] = useState(false);
  return (
    <span className={`task-row-actions${asking ? ' task-row-actions-shown' : ''}`}>
      <Tooltip title="编辑">
        <Button size="small" type="text" aria-label="编辑" icon={<EditOutlined />} onClick={() => actions.edit(task)} />
      </Tooltip>
      <Popconfirm
        title="确定删除？"
        okText="删除"
        okButtonProps={{ danger: true }}
        cancelText="取消"
        open={asking}
        onOpenChange={setAsking}
        onConfirm={() => actions.remove(task)}
      >
        <Button size="small" type="text" danger aria-label="删除" icon={<DeleteOutlined />} />
      </Popconfirm>
    </span>
  );
}
