import { FileTextOutlined, FolderOutlined, LinkOutlined } from '@ant-design/icons';
import { theme } from 'antd';
import type { TaskLinkKind, TaskPriority } from '../../api/types';

export const PRIORITIES: readonly TaskPriority[] = [0, 1, 2];

export const PRIORITY_LABELS: Record<TaskPriority, string> = { 0: '紧急', 1: '一般', 2: '不急' };

/** The urgency colours of the current theme: strong, pale fill and pale border. */
export function usePriorityColors() {
  const { token } = theme.useToken();
  return {
    0: { color: token.colorError, bg: token.colorErrorBg, border: token.colorErrorBorder },
    1: { color: token.colorPrimary, bg: token.colorPrimaryBg, border: token.colorPrimaryBorder },
    2: { color: token.colorTextQuaternary, bg: token.colorFillQuaternary, border: token.colorBorderSecondary },
  } as const satisfies Record<TaskPriority, { color: string; bg: string; border: string }>;
}

export type PriorityColors = ReturnType<typeof usePriorityColors>;

export const REMINDER_CHOICES: readonly { value: number | null; label: string }[] = [
  { value: null, label: '不提醒' },
  { value: 0, label: '准时提醒' },
  { value: 15, label: '提前 15 分钟' },
  { value: 30, label: '提前 30 分钟' },
  { value: 60, label: '提前 1 小时' },
  { value: 180, label: '提前 3 小时' },
  { value: 1440, label: '提前 1 天' },
  { value: 10080, label: '提前 1 周' },
];

export function LinkKindIcon({ kind }: { kind: TaskLinkKind }) {
  if (kind === 'note') return <FileTextOutlined />;
  if (kind === 'path') return <FolderOutlined />;
  return <LinkOutlined />;
}

/** The data type under which a dragged task carries its id. */
export const TASK_DRAG_TYPE = 'text/plain';

/** The task id a drop carries; 0 when there is none. */
export function droppedTaskId(event: React.DragEvent): number {
  const id = Number.parseInt(event.dataTransfer.getData(TASK_DRAG_TYPE), 10);
  return Number.isFinite(id) ? id : 0;
}

export function startTaskDrag(event: React.DragEvent, id: number): void {
  event.dataTransfer.setData(TASK_DRAG_TYPE, String(id));
  event.dataTransfer.effectAllowed = 'move';
}
