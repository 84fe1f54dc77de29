import type { Folder, Id } from '../../api/types';

/** Finds a folder anywhere in the tree. */
export function findFolder(tree: readonly Folder[], id: Id): Folder | undefined {
  for (const folder of tree) {
    if (folder.id === id) return folder;
    const inner = findFolder(folder.children, id);
    if (inner) return inner;
  }
  return undefined;
}

/** Every folder id of the tree, parents before their children. */
export function allFolderIds(tree: readonly Folder[]): Id[] {
  return tree.flatMap((folder) => [folder.id, ...allFolderIds(folder.children)]);
}

/** The children of a parent, or the top-level folders for null. */
export function childrenOf(tree: readonly Folder[], parentId: Id | null): readonly Folder[] {
  if (parentId === null) return tree;
  return findFolder(tree, parentId)?.children ?? [];
}
