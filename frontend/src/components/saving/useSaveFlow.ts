import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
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

/**
 * The flow's state outside React: the mark, the count of edits and whether the page is still
 * there. The mark, the tab's mark and the registration change together and at once, so a road out
 * that asked and got "保存" or "不保存" goes on without being asked again.
 */
function saveFlowActions(options: () => SaveFlowOptions, showDirty: (dirty: boolean) => void, showSaving: (saving: boolean) => void) {
  let isDirty = false;
  // Counts edits and loads: a save clears the mark only when nothing came after the body it took.
  let edits = 0;
  let mounted = true;

  const setDirty = (value: boolean) => {
    if (!mounted) return;
    if (isDirty !== value) {
      isDirty = value;
      showDirty(value);
      if (value) holdUnsavedEdits(held);
      else releaseUnsavedEdits(held);
    }
    const tabId = options().tabId;
    if (tabId !== undefined) useTabStore.getState().setTabDirty(tabId, value);
  };

  const save = async (): Promise<boolean> => {
    const mark = edits;
    const { tabId, editor, store } = options();
    const body = editor.current?.take() ?? null;
    const shown = window.setTimeout(() => mounted && showSaving(true), SAVING_SHOWN_AFTER_MS);
    let stored = false;
    try {
      stored = await store(body);
    } finally {
      window.clearTimeout(shown);
      if (mounted) showSaving(false);
    }
    if (stored && edits === mark && options().tabId === tabId) setDirty(false);
    return stored;
  };

  const discard = () => {
    options().editor.current?.discard();
    edits++;
    setDirty(false);
  };

  const rescue = () => {
    const { editor, store } = options();
    const body = editor.current?.take();
    return body === undefined ? null : { text: body, save: () => store(body) };
  };

  const held: UnsavedEdits = { name: () => options().name(), save, discard, rescue };

  return {
    save,
    discard,
    edited: () => {
      edits++;
      if (!isDirty) setDirty(true);
    },
    loaded: () => {
      edits++;
      setDirty(false);
    },
    attach: () => {
      mounted = true;
    },
    // The page lets go before its editor, whose last report on going away is then no edit of a
    // page that is gone.
    detach: () => {
      mounted = false;
      releaseUnsavedEdits(held);
    },
  };
}

export function useSaveFlow(options: SaveFlowOptions): SaveFlow {
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const latest = useRef(options);
  latest.current = options;
  const [actions] = useState(() => saveFlowActions(() => latest.current, setDirty, setSaving));

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isSaveKey(event)) return;
      event.preventDefault();
      void actions.save();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [actions]);

  // A layout effect, so that it ends before the editor's own (see `detach`).
  useLayoutEffect(() => {
    actions.attach();
    return actions.detach;
  }, [actions]);

  return { dirty, saving, edited: actions.edited, loaded: actions.loaded, save: actions.save, discard: actions.discard };
}
