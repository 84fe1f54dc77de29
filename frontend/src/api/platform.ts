// Platform commands of the desktop shell (window, key-value store, dialogs), sent over the same
// channel as the application's own commands under their "plugin:<area>|<command>" names.
import { invoke } from './client';

const WINDOW_LABEL = 'main';

export const appWindow = {
  minimize: () => invoke<void>('plugin:window|minimize', { label: WINDOW_LABEL }),
  toggleMaximize: () => invoke<void>('plugin:window|toggle_maximize', { label: WINDOW_LABEL }),
  /** The backend answers a close request by hiding the window; the application stays in the tray. */
  close: () => invoke<void>('plugin:window|close', { label: WINDOW_LABEL }),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized', { label: WINDOW_LABEL }),
  startDragging: () => invoke<void>('plugin:window|start_dragging', { label: WINDOW_LABEL }),
  setAlwaysOnTop: (value: boolean) =>
    invoke<void>('plugin:window|set_always_on_top', { label: WINDOW_LABEL, value }),
};

/** One file of the key-value store, opened by its path in the application data directory. */
export interface KeyValueStore {
  get<T>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  save(): Promise<void>;
}

export async function loadStore(path: string): Promise<KeyValueStore> {
  const rid = await invoke<number>('plugin:store|load', { path });
  return {
    async get<T>(key: string) {
      const [value, exists] = await invoke<[T, boolean]>('plugin:store|get', { rid, key });
      return exists ? value : undefined;
    },
    set: (key, value) => invoke<void>('plugin:store|set', { rid, key, value }),
    save: () => invoke<void>('plugin:store|save', { rid }),
  };
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

/** Shows the native open-file dialog for one file; resolves with its path, or null when cancelled. */
export function openFileDialog(filters: FileFilter[]): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|open', {
    options: { multiple: false, directory: false, filters },
  });
}

/** Shows the native open-file dialog for several files; resolves with their paths, or null when cancelled. */
export function openFilesDialog(filters: FileFilter[]): Promise<string[] | null> {
  return invoke<string[] | null>('plugin:dialog|open', {
    options: { multiple: true, directory: false, filters },
  });
}

/** Shows the native save-file dialog; resolves with the chosen path, or null when cancelled. */
export function saveFileDialog(options: { defaultPath?: string; filters?: FileFilter[] }): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { options });
}

/** Opens a web address (http, https, mailto or tel) with the desktop's default browser or handler. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url });
}

/** Opens a local file with the desktop's default application for its type. */
export function openPath(path: string): Promise<void> {
  return invoke<void>('plugin:opener|open_path', { path });
}

/** Shows the native dialog for choosing one folder; resolves with its path, or null when cancelled. */
export function openFolderDialog(title?: string): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|open', {
    options: { multiple: false, directory: true, title },
  });
}

/** Ends the program (the tray's quit, once the page has let it go). */
export function exitProgram(): Promise<void> {
  return invoke<void>('plugin:process|exit', { code: 0 });
}

/** Launch at login: an entry that starts the program minimised when the user logs in. */
export const launchAtLogin = {
  isEnabled: () => invoke<boolean>('plugin:autostart|is_enabled'),
  enable: () => invoke<void>('plugin:autostart|enable'),
  disable: () => invoke<void>('plugin:autostart|disable'),
};
