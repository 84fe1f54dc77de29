import { useCallback, useState } from 'react';
import { listFolders } from '../../api/commands';
import type { Folder, Id } from '../../api/types';
import { allFolderIds } from './folderTree';

export interface FolderTree {
  folders: Folder[];
  expanded: ReadonlySet<Id>;
  selectedId: Id | null;
  setSelectedId(id: Id | null | ((prev: Id | null) => Id | null)): void;
  toggleExpanded(id: Id): void;
  expand(id: Id): void;
  /**
   * Loads the tree. While no folder is expanded, every folder of the new tree is expanded; only
   * folders that have sub-folders count, since a folder without any cannot be folded.
   */
  reload(): Promise<void>;
}

function anyExpanded(tree: readonly Folder[], expanded: ReadonlySet<Id>): boolean {
  return tree.some((f) => (f.children.length > 0 && expanded.has(f.id)) || anyExpanded(f.children, expanded));
}

/** The sidebar's folder tree. A failed load keeps the previous tree and says nothing. */
export function useFolderTree(): FolderTree {
  const [folders, setFolders] = useState<Folder[]>([]);
  const [expanded, setExpanded] = useState<ReadonlySet<Id>>(new Set());
  const [selectedId, setSelectedId] = useState<Id | null>(null);

  const reload = useCallback(async () => {
    let tree: Folder[];
    try {
      tree = await listFolders();
    } catch {
      return;
    }
    setFolders(tree);
    setExpanded((prev) => (anyExpanded(tree, prev) ? prev : new Set(allFolderIds(tree))));
  }, []);

  const toggleExpanded = useCallback((id: Id) => {
    setExpanded((prev) => {
      const next = new Set(prev);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  }, []);

  const expand = useCallback((id: Id) => {
    setExpanded((prev) => (prev.has(id) ? prev : new Set(prev).add(id)));
  }, []);

  return { folders, expanded, selectedId, setSelectedId, toggleExpanded, expand, reload };
}
