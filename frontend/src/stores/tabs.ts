import { create } from 'zustand';
import type { Id } from '../api/types';

export interface NoteTab {
  id: Id;
  title: string;
  sourceFileType?: string | null;
  dirty: boolean;
}

export interface TabState {
  tabs: NoteTab[];
  activeId: Id | null;

  /** Updates the tab in place when the note is already open, else appends it; it becomes active. */
  openTab(entry: { id: Id; title: string; sourceFileType?: string | null }): void;
  activateTab(id: Id): void;
  /** Yields the new active id. */
  closeTab(id: Id): Id | null;
  /** Yields the new active id. */
  closeTabsByIds(ids: Id[]): Id | null;
  closeAllTabs(): void;
  closeOtherTabs(id: Id): void;
  closeTabsToRight(id: Id): void;
  updateTabTitle(id: Id, title: string): void;
  setTabDirty(id: Id, dirty: boolean): void;
}

/**
 * After closing the active tab at `closedIndex`, the tab that slid into its place becomes active,
 * else the one before it, else none.
 */
function successorAt(tabs: NoteTab[], closedIndex: number): Id | null {
  return tabs[closedIndex]?.id ?? tabs[closedIndex - 1]?.id ?? null;
}

export const useTabStore = create<TabState>()((set, get) => ({
  tabs: [],
  activeId: null,

  openTab(entry) {
    set(({ tabs }) => {
      const at = tabs.findIndex((t) => t.id === entry.id);
      if (at === -1) {
        return { tabs: [...tabs, { ...entry, dirty: false }], activeId: entry.id };
      }
      const next = tabs.slice();
      next[at] = { ...tabs[at], title: entry.title, sourceFileType: entry.sourceFileType };
      return { tabs: next, activeId: entry.id };
    });
  },

  activateTab: (id) => set({ activeId: id }),

  closeTab(id) {
    const { tabs, activeId } = get();
    const at = tabs.findIndex((t) => t.id === id);
    if (at === -1) return activeId;
    const remaining = tabs.filter((t) => t.id !== id);
    const nextActive = activeId === id ? successorAt(remaining, at) : activeId;
    set({ tabs: remaining, activeId: nextActive });
    return nextActive;
  },

  closeTabsByIds(ids) {
    const { tabs, activeId } = get();
    const closing = new Set(ids);
    const remaining = tabs.filter((t) => !closing.has(t.id));
    const removed = tabs.length - remaining.length;
    let nextActive = activeId;
    if (activeId !== null && closing.has(activeId)) {
      const formerPosition = tabs.findIndex((t) => t.id === activeId);
      const after = remaining.find((_, i) => i + removed >= formerPosition);
      nextActive = (after ?? remaining[remaining.length - 1])?.id ?? null;
    }
    set({ tabs: remaining, activeId: nextActive });
    return nextActive;
  },

  closeAllTabs: () => set({ tabs: [], activeId: null }),

  closeOtherTabs(id) {
    const tab = get().tabs.find((t) => t.id === id);
    if (tab) set({ tabs: [tab], activeId: id });
  },

  closeTabsToRight(id) {
    const { tabs, activeId } = get();
    const at = tabs.findIndex((t) => t.id === id);
    if (at === -1) return;
    const kept = tabs.slice(0, at + 1);
    set({ tabs: kept, activeId: kept.some((t) => t.id === activeId) ? activeId : id });
  },

  updateTabTitle: (id, title) =>
    set(({ tabs }) => ({ tabs: tabs.map((t) => (t.id === id ? { ...t, title } : t)) })),

  setTabDirty: (id, dirty) =>
    set(({ tabs }) => ({ tabs: tabs.map((t) => (t.id === id ? { ...t, dirty } : t)) })),
}));
