import type { Folder, Id } from '../../api/types';
import { childrenOf, findFolder } from './folderTree';

/** Where a dragged folder was let go, relative to the folder under the pointer. */
export type DropPosition = 'before' | 'on' | 'after';

export type FolderCall =
  | { cmd: 'move_folder'; id: Id; newParentId: Id | null }
  | { cmd: 'reorder_folders'; orderedIds: Id[] };

/**
 * The backend calls that carry out dropping folder `dragId` at `position` of folder `targetId`,
 * in the order they must be sent (a move before the reorder that relies on it).
 *
 * Dropped on a folder, the dragged folder becomes that folder's first child. Dropped before or
 * after a folder, it joins that folder's siblings right next to it. Letting a folder go over
 * itself does nothing. A drop into the folder's own descendants is sent as asked: the backend
 * refuses it with its own message.
 */
export function planFolderDrop(tree: readonly Folder[], dragId: Id, targetId: Id, position: DropPosition): FolderCall[] {
  if (dragId === targetId) return [];
  const dragged = findFolder(tree, dragId);
  const target = findFolder(tree, targetId);
  if (!dragged || !target) return [];

  if (position === 'on') {
    const others = target.children.filter((f) => f.id !== dragId).map((f) => f.id);
    const reorder: FolderCall = { cmd: 'reorder_folders', orderedIds: [dragId, ...others] };
    if (dragged.parent_id === target.id) return [reorder];
    return [{ cmd: 'move_folder', id: dragId, newParentId: target.id }, reorder];
  }

  const siblings = childrenOf(tree, target.parent_id)
    .filter((f) => f.id !== dragId)
    .map((f) => f.id);
  const at = siblings.indexOf(target.id) + (position === 'after' ? 1 : 0);
  siblings.splice(at, 0, dragId);
  const calls: FolderCall[] = [];
  if (dragged.parent_id !== target.parent_id) {
    calls.push({ cmd: 'move_folder', id: dragId, newParentId: target.parent_id });
  }
  calls.push({ cmd: 'reorder_folders', orderedIds: siblings });
  return calls;
}

/** The drop position from the pointer's height within the target row: edges are gaps. */
export function dropPositionAt(offsetY: number, rowHeight: number): DropPosition {
  if (offsetY < rowHeight * 0.25) return 'before';
  if (offsetY > rowHeight * 0.75) return 'after';
  return 'on';
}
