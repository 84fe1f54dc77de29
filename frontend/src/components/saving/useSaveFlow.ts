import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { useTabStore } from '../../stores/tabs';
import type { NoteEditorHandle } from '../editor/NoteEditor';
import { holdUnsavedEdits, releaseUnsavedEdits, type UnsavedEdits } from './unsavedEdits';

// The one save flow of the pages that edit a note body (the note page, the daily page): the
// unsaved mark, Ctrl/Cmd+S, the Save button's busy state and the question before leaving
// behave the same on both. The page says how it stores itself; the flow says when, and whether
// the edits are still unsaved afterwards.

/** While the editor has the focus each redraw of the page walks the whole note, so a save shows itself only when it takes a while. */
const SAVING_SHOWN_AFTER_MS = 300;

/** Ctrl/Cmd+S, and neither Shift nor Alt. */
export function isSaveKey(event: Pick<KeyboardEvent, 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey' | 'key'>): boolean {
  return (event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === 's';
}

export interface SaveFlowOptions {
  /** The body's editor: a save takes the body from it, "不保存" drops what it has not reported yet. */
  editor: RefObject<NoteEditorHandle | null>;
  /** The note tab whose unsaved mark follows the edits; none on a page without a tab. */
  tabId?: number;
  /** The edited thing as the question before leaving names it. */
  name(): string;
  /**
   * Writes the page with this body (null while no editor is shown: the page's own) and shows
   * the outcome; true once stored.
   */
  store(body: string | null): Promise<boolean>;
}

export interface SaveFlow {
  dirty: boolean;
  /** A save has been running for a while. */
  saving: boolean;
  /** An edit of the title or the body, reported or still waiting in the editor. */
  edited(): void;
  /** A note or a day was loaded: nothing is unsaved. */
  loaded(): void;
  /** Saves; true once stored. The edits stay unsaved when more were made while it ran. */
  save(): Promise<boolean>;
  /** Drops the edits (what the question's "不保存" does). */
  discard(): void;
}

export function useSaveFlow(options: SaveFlowOptions): SaveFlow {
  const [dirty, setDirtyState] = useState(false);
  const [saving, setSaving] = useState(false);
  const latest = useRef(options);
  latest.current = options;
  const isDirty = useRef(false);
  // Counts edits and loads: a save clears the mark only when nothing came after the body it took.
  const edits = useRef(0);
  const mounted = useRef(true);

  const markTab = (value: boolean) => {
    const id = latest.current.tabId;
    if (id !== undefined) useTabStore.getState().setTabDirty(id, value);
  };

  const held: UnsavedEdits = useMemo(
    () => ({
      name: () => latest.current.name(),
      save: () => save(),
      discard: () => {
        latest.current.editor.current?.discard();
        edits.current++;
        setDirty(false);
      },
    }),
    // save and setDirty only read refs
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  // The mark, the tab's mark and the registration change together and at once: a road out that
  // asked and got "保存" or "不保存" goes on without being asked again.
  const setDirty = (value: boolean) => {
    if (!mounted.current) return;
    if (isDirty.current !== value) {
      isDirty.current = value;
      setDirtyState(value);
      if (value) holdUnsavedEdits(held);
      else releaseUnsavedEdits(held);
    }
    markTab(value);
  };

  const edited = useCallback(() => {
    edits.current++;
    if (!isDirty.current) setDirty(true);
    // setDirty only reads refs
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const loaded = useCallback(() => {
    edits.current++;
    setDirty(false);
    // setDirty only reads refs
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const save = useCallback(async () => {
    const mark = edits.current;
    const tabId = latest.current.tabId;
    const body = latest.current.editor.current?.take() ?? null;
    const shown = window.setTimeout(() => mounted.current && setSaving(true), SAVING_SHOWN_AFTER_MS);
    let stored = false;
    try {
      stored = await latest.current.store(body);
    } finally {
      window.clearTimeout(shown);
      if (mounted.current) setSaving(false);
    }
    if (stored && edits.current === mark && latest.current.tabId === tabId) setDirty(false);
    return stored;
    // setDirty only reads refs
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isSaveKey(event)) return;
      event.preventDefault();
      void save();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [save]);

  // A layout effect: the page lets go before its editor, whose last report on going away is then
  // no edit of a page that is gone.
  useLayoutEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      releaseUnsavedEdits(held);
    };
  }, [held]);

  return { dirty, saving, edited, loaded, save, discard: held.discard };
}
