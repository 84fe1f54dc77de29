import { create } from 'zustand';
import { getTaskStats } from '../api/commands';
import { emitAlwaysOnTopChanged } from '../api/events';
import { appWindow } from '../api/platform';
import type { ThemeCategory } from '../theme/themes';

/** The four preferences kept in "settings.json". */
export interface UiPreferences {
  lightTheme: string;
  darkTheme: string;
  themeCategory: ThemeCategory;
  alwaysOnTop: boolean;
}

export const DEFAULT_PREFERENCES: UiPreferences = {
  lightTheme: 'light-glass',
  darkTheme: 'dark-starry',
  themeCategory: 'light',
  alwaysOnTop: false,
};

export interface UiState extends UiPreferences {
  // Transient shell state: never saved, every start begins with these values.
  sidebarCollapsed: boolean;
  focusMode: boolean;
  createModalOpen: boolean;
  notesRefreshTick: number;
  urgentTodoCount: number;
  /** Bumped for a note whose stored body changed under the editor (a linked Markdown file opened again). */
  noteReload: { id: number; tick: number } | null;

  setLightTheme(key: string): void;
  setDarkTheme(key: string): void;
  setThemeCategory(category: ThemeCategory): void;
  /** The theme menu's choice: a "light…" key selects the light family, any other the dark one. */
  chooseTheme(key: string): void;
  /**
   * Puts the window on top (or not). Nothing changes when the window refuses. With `skipEmit`
   * the backend is not told, which is how a change that came from the tray is applied.
   */
  setAlwaysOnTop(value: boolean, options?: { skipEmit?: boolean }): Promise<void>;
  toggleSidebar(): void;
  setFocusMode(on: boolean): void;
  openCreateModal(): void;
  closeCreateModal(): void;
  bumpNotesRefresh(): void;
  /** The note page showing this note loads it again. */
  reloadNote(id: number): void;
  refreshTaskStats(): Promise<void>;
}

export function activeTheme(state: UiPreferences): string {
  return state.themeCategory === 'light' ? state.lightTheme : state.darkTheme;
}

export const useUiStore = create<UiState>()((set) => ({
  ...DEFAULT_PREFERENCES,
  sidebarCollapsed: false,
  focusMode: false,
  createModalOpen: false,
  notesRefreshTick: 0,
  urgentTodoCount: 0,
  noteReload: null,

  setLightTheme: (key) => set({ lightTheme: key }),
  setDarkTheme: (key) => set({ darkTheme: key }),
  setThemeCategory: (category) => set({ themeCategory: category }),
  chooseTheme: (key) =>
    set(key.startsWith('light') ? { lightTheme: key, themeCategory: 'light' } : { darkTheme: key, themeCategory: 'dark' }),

  async setAlwaysOnTop(value, options) {
    try {
      await appWindow.setAlwaysOnTop(value);
    } catch {
      return;
    }
    set({ alwaysOnTop: value });
    if (!options?.skipEmit) emitAlwaysOnTopChanged(value).catch(() => {});
  },

  toggleSidebar: () => set((s) => ({ sidebarCollapsed: !s.sidebarCollapsed })),
  setFocusMode: (on) => set({ focusMode: on }),
  openCreateModal: () => set({ createModalOpen: true }),
  closeCreateModal: () => set({ createModalOpen: false }),
  bumpNotesRefresh: () => set((s) => ({ notesRefreshTick: s.notesRefreshTick + 1 })),
  reloadNote: (id) => set((s) => ({ noteReload: { id, tick: (s.noteReload?.tick ?? 0) + 1 } })),

  async refreshTaskStats() {
    try {
      const stats = await getTaskStats();
      set({ urgentTodoCount: stats.urgentTodo });
    } catch {
      // The count stays as it was.
    }
  },
}));
