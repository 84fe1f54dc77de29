import { loadStore, type KeyValueStore } from '../api/platform';
import { useUiStore, type UiPreferences, type UiState } from './ui';

export const SETTINGS_FILE = 'settings.json';

const THEME_KEYS = ['lightTheme', 'darkTheme', 'themeCategory'] as const;

/** The four preferences joined by "|": the file is written only when this changes. */
export function preferenceSignature(p: UiPreferences): string {
  return [p.lightTheme, p.darkTheme, p.themeCategory, String(p.alwaysOnTop)].join('|');
}

type OpenStore = () => Promise<KeyValueStore>;

const openSettings: OpenStore = () => loadStore(SETTINGS_FILE);

/**
 * Reads the preferences before the first render. A theme value that is present and not empty
 * replaces the default (unknown keys are kept as they are); always-on-top is applied only when
 * stored as exactly true. Any failure leaves the defaults.
 */
export async function loadPreferences(openStore: OpenStore = openSettings): Promise<void> {
  try {
    const store = await openStore();
    const ui = useUiStore.getState();
    for (const key of THEME_KEYS) {
      const value = await store.get<unknown>(key);
      if (typeof value === 'string' && value !== '') {
        if (key === 'lightTheme') ui.setLightTheme(value);
        else if (key === 'darkTheme') ui.setDarkTheme(value);
        else ui.setThemeCategory(value as UiPreferences['themeCategory']);
      }
    }
    if ((await store.get<unknown>('alwaysOnTop')) === true) await ui.setAlwaysOnTop(true);
  } catch {
    // Defaults stay.
  }
}

/**
 * Returns the state listener that writes the four preferences back whole. The last signature
 * starts empty, so the first state change after start writes; a failed write is not retried
 * until the preferences change again. Writes run one after another, so the file always ends
 * with the latest values even when changes come quickly.
 */
export function createPreferenceWriter(openStore: OpenStore = openSettings): (state: UiPreferences) => Promise<void> {
  let lastSignature = '';
  let queue: Promise<void> = Promise.resolve();
  return (state) => {
    const signature = preferenceSignature(state);
    if (signature === lastSignature) return queue;
    lastSignature = signature;
    const values: UiPreferences = {
      lightTheme: state.lightTheme,
      darkTheme: state.darkTheme,
      themeCategory: state.themeCategory,
      alwaysOnTop: state.alwaysOnTop,
    };
    queue = queue.then(() => writePreferences(openStore, values));
    return queue;
  };
}

async function writePreferences(openStore: OpenStore, values: UiPreferences): Promise<void> {
  try {
    const store = await openStore();
    await store.set('lightTheme', values.lightTheme);
    await store.set('darkTheme', values.darkTheme);
    await store.set('themeCategory', values.themeCategory);
    await store.set('alwaysOnTop', values.alwaysOnTop);
    await store.save();
  } catch {
    // Silent: the next change of the preferences writes again.
  }
}

export function startPreferenceWriteBack(): () => void {
  const write = createPreferenceWriter();
  return useUiStore.subscribe((state: UiState) => {
    void write(state);
  });
}
