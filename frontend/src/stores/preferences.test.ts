import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { installTransport } from '../api/client';
import type { KeyValueStore } from '../api/platform';
import type { EventSink, Transport } from '../api/transport';
import { createPreferenceWriter, loadPreferences, preferenceSignature } from './preferences';
import { DEFAULT_PREFERENCES, useUiStore, type UiPreferences } from './ui';

/** The window and event side of the desktop, as far as always-on-top is concerned. */
class DesktopWire implements Transport {
  readonly kind = 'webkit';
  refuseWindow = false;
  windowCalls: unknown[] = [];
  emitted: unknown[] = [];
  async invoke(cmd: string, args: Record<string, unknown>) {
    if (cmd !== 'plugin:window|set_always_on_top') throw `unexpected ${cmd}`;
    if (this.refuseWindow) throw 'not allowed';
    this.windowCalls.push(args.value);
    return null;
  }
  async emit(event: string, payload: unknown) {
    this.emitted.push([event, payload]);
  }
  connectEvents(_sink: EventSink) {}
}

/** An in-memory "settings.json" that records every operation. */
class MemoryStore implements KeyValueStore {
  ops: string[] = [];
  data = new Map<string, unknown>();
  failSave = false;
  async get<T>(key: string) {
    return this.data.get(key) as T | undefined;
  }
  async set(key: string, value: unknown) {
    this.ops.push(`set ${key}=${JSON.stringify(value)}`);
    this.data.set(key, value);
  }
  async save() {
    if (this.failSave) throw 'disk full';
    this.ops.push('save');
  }
}

const wire = new DesktopWire();
beforeAll(() => installTransport(wire));
beforeEach(() => {
  useUiStore.setState({ ...DEFAULT_PREFERENCES });
  wire.refuseWindow = false;
  wire.windowCalls = [];
  wire.emitted = [];
});

const prefs = (p: Partial<UiPreferences> = {}): UiPreferences => ({ ...DEFAULT_PREFERENCES, ...p });

describe('preferenceSignature', () => {
  it('joins the four values with "|"', () => {
    expect(preferenceSignature(prefs({ darkTheme: 'dark-mocha', alwaysOnTop: true }))).toBe('light-glass|dark-mocha|light|true');
  });
});

describe('writing the preferences back', () => {
  it('writes all four keys in order and saves, on the first change after start', async () => {
    const store = new MemoryStore();
    const write = createPreferenceWriter(async () => store);
    await write(prefs());
    expect(store.ops).toEqual([
      'set lightTheme="light-glass"',
      'set darkTheme="dark-starry"',
      'set themeCategory="light"',
      'set alwaysOnTop=false',
      'save',
    ]);
  });

  it('a change that leaves the four values alone writes nothing', async () => {
    const store = new MemoryStore();
    const write = createPreferenceWriter(async () => store);
    await write(prefs());
    store.ops = [];
    await write({ ...prefs(), sidebarCollapsed: true } as UiPreferences);
    expect(store.ops).toEqual([]);
  });

  it('a failed write is not retried until the preferences change', async () => {
    let opened = 0;
    const store = new MemoryStore();
    store.failSave = true;
    const write = createPreferenceWriter(async () => (opened++, store));
    await write(prefs({ themeCategory: 'dark' }));
    await write(prefs({ themeCategory: 'dark' }));
    expect(opened).toBe(1);
    store.failSave = false;
    await write(prefs({ themeCategory: 'light' }));
    expect(opened).toBe(2);
    expect(store.data.get('themeCategory')).toBe('light');
  });

  it('quick changes are written one after another, so the last values win', async () => {
    const store = new MemoryStore();
    const write = createPreferenceWriter(async () => store);
    const first = write(prefs({ lightTheme: 'light-warm' }));
    const second = write(prefs({ lightTheme: 'light-glass', themeCategory: 'dark' }));
    await Promise.all([first, second]);
    expect(store.ops.filter((op) => op === 'save')).toHaveLength(2);
    expect(store.data.get('lightTheme')).toBe('light-glass');
    expect(store.data.get('themeCategory')).toBe('dark');
  });
});

describe('loading the preferences', () => {
  it.each([
    {
      name: 'stored theme values replace the defaults, unknown keys included',
      stored: { lightTheme: 'light-warm', darkTheme: 'no-such-theme', themeCategory: 'dark' },
      expected: { lightTheme: 'light-warm', darkTheme: 'no-such-theme', themeCategory: 'dark', alwaysOnTop: false },
    },
    {
      name: 'empty and missing values keep the defaults',
      stored: { lightTheme: '', themeCategory: 42 },
      expected: DEFAULT_PREFERENCES,
    },
    {
      name: 'always-on-top only when stored as exactly true',
      stored: { alwaysOnTop: 'true' },
      expected: DEFAULT_PREFERENCES,
    },
  ])('$name', async ({ stored, expected }) => {
    const store = new MemoryStore();
    for (const [k, v] of Object.entries(stored)) store.data.set(k, v);
    await loadPreferences(async () => store);
    const { lightTheme, darkTheme, themeCategory, alwaysOnTop } = useUiStore.getState();
    expect({ lightTheme, darkTheme, themeCategory, alwaysOnTop }).toEqual(expected);
    expect(wire.windowCalls).toEqual([]);
  });

  it('stored always-on-top puts the window on top and tells the backend', async () => {
    const store = new MemoryStore();
    store.data.set('alwaysOnTop', true);
    await loadPreferences(async () => store);
    expect(useUiStore.getState().alwaysOnTop).toBe(true);
    expect(wire.windowCalls).toEqual([true]);
    expect(wire.emitted).toEqual([['ui:always-on-top-changed', true]]);
  });

  it('a store that cannot be opened leaves the defaults', async () => {
    await loadPreferences(async () => {
      throw 'no such file';
    });
    expect(useUiStore.getState().lightTheme).toBe('light-glass');
  });
});

describe('setAlwaysOnTop', () => {
  it.each([
    { name: 'from the page: window, state, then the event', skipEmit: false, emitted: [['ui:always-on-top-changed', true]] },
    { name: 'from the tray: window and state, no echo', skipEmit: true, emitted: [] },
  ])('$name', async ({ skipEmit, emitted }) => {
    await useUiStore.getState().setAlwaysOnTop(true, { skipEmit });
    expect(wire.windowCalls).toEqual([true]);
    expect(useUiStore.getState().alwaysOnTop).toBe(true);
    expect(wire.emitted).toEqual(emitted);
  });

  it('a window that refuses leaves the state and sends nothing', async () => {
    wire.refuseWindow = true;
    await useUiStore.getState().setAlwaysOnTop(true);
    expect(useUiStore.getState().alwaysOnTop).toBe(false);
    expect(wire.emitted).toEqual([]);
  });
});

describe('chooseTheme', () => {
  it.each([
    { key: 'dark-mocha', expected: { lightTheme: 'light-glass', darkTheme: 'dark-mocha', themeCategory: 'dark' } },
    { key: 'light-warm', expected: { lightTheme: 'light-warm', darkTheme: 'dark-starry', themeCategory: 'light' } },
  ])('$key changes only its own family', ({ key, expected }) => {
    useUiStore.getState().chooseTheme(key);
    const { lightTheme, darkTheme, themeCategory } = useUiStore.getState();
    expect({ lightTheme, darkTheme, themeCategory }).toEqual(expected);
  });
});
