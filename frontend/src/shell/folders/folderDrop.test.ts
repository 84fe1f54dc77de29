import { describe, expect, it } from 'vitest';
import type { Folder } from '../../api/types';
import { dropPositionAt, planFolderDrop } from './folderDrop';

function folder(id: number, parent_id: number | null, children: Folder[] = []): Folder {
  return { id, name: `f${id}`, parent_id, sort_order: 0, children, note_count: 0 };
}

// 1          5
// ├─ 2       └─ 6
// ├─ 3
// │  └─ 4
// └─ 7
const tree: Folder[] = [
  folder(1, null, [folder(2, 1), folder(3, 1, [folder(4, 3)]), folder(7, 1)]),
  folder(5, null, [folder(6, 5)]),
];

describe('planFolderDrop', () => {
  it.each([
    {
      name: 'onto its own parent: first among its siblings, no move',
      drag: 3, target: 1, position: 'on' as const,
      calls: [{ cmd: 'reorder_folders', orderedIds: [3, 2, 7] }],
    },
    {
      name: 'onto another folder: moved in, then first of that folder',
      drag: 2, target: 5, position: 'on' as const,
      calls: [
        { cmd: 'move_folder', id: 2, newParentId: 5 },
        { cmd: 'reorder_folders', orderedIds: [2, 6] },
      ],
    },
    {
      name: 'onto a folder without children',
      drag: 6, target: 2, position: 'on' as const,
      calls: [
        { cmd: 'move_folder', id: 6, newParentId: 2 },
        { cmd: 'reorder_folders', orderedIds: [6] },
      ],
    },
    {
      name: 'a sub-folder before the first top-level folder: moved to the top level with null',
      drag: 4, target: 1, position: 'before' as const,
      calls: [
        { cmd: 'move_folder', id: 4, newParentId: null },
        { cmd: 'reorder_folders', orderedIds: [4, 1, 5] },
      ],
    },
    {
      name: 'after a sibling: only the new order',
      drag: 2, target: 3, position: 'after' as const,
      calls: [{ cmd: 'reorder_folders', orderedIds: [3, 2, 7] }],
    },
    {
      name: 'before a sibling further up',
      drag: 7, target: 2, position: 'before' as const,
      calls: [{ cmd: 'reorder_folders', orderedIds: [7, 2, 3] }],
    },
    {
      name: 'after a folder of another parent: moved there, next to it',
      drag: 6, target: 2, position: 'after' as const,
      calls: [
        { cmd: 'move_folder', id: 6, newParentId: 1 },
        { cmd: 'reorder_folders', orderedIds: [2, 6, 3, 7] },
      ],
    },
    {
      name: 'a top-level folder after the last top-level folder',
      drag: 1, target: 5, position: 'after' as const,
      calls: [{ cmd: 'reorder_folders', orderedIds: [5, 1] }],
    },
    {
      name: 'into its own descendant: sent as asked, the backend refuses it',
      drag: 1, target: 4, position: 'on' as const,
      calls: [
        { cmd: 'move_folder', id: 1, newParentId: 4 },
        { cmd: 'reorder_folders', orderedIds: [1] },
      ],
    },
    { name: 'over itself: nothing', drag: 3, target: 3, position: 'on' as const, calls: [] },
    { name: 'an unknown folder: nothing', drag: 99, target: 3, position: 'after' as const, calls: [] },
  ])('$name', ({ drag, target, position, calls }) => {
    expect(planFolderDrop(tree, drag, target, position)).toEqual(calls);
  });
});

describe('dropPositionAt', () => {
  it.each([
    { y: 0, position: 'before' },
    { y: 7, position: 'before' },
    { y: 8, position: 'on' },
    { y: 24, position: 'on' },
    { y: 25, position: 'after' },
    { y: 32, position: 'after' },
  ])('y=$y of a 32 px row is $position', ({ y, position }) => {
    expect(dropPositionAt(y, 32)).toBe(position);
  });
});
