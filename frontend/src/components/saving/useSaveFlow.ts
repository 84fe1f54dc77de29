import { App } from 'antd';
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { useTabStore } from '../../stores/tabs';
import type { NoteEditorHandle } from '../editor/NoteEditor';
import type { StillLatest } from '../useLatestAnswer';
import { holdUnsavedEdits, refreshLeaveQuestion, releaseUnsavedEdits, type UnsavedEdits } from './unsavedEdits';

// The one save flow of the pages that edit a note body (the note page, the daily page): which
// note the page holds, the unsaved mark, Ctrl/Cmd+S, the Save button's busy state and the
// question before leaving behave the same on both. The page says how it loads and stores
// itself; the flow says when, and whether the edits are still unsaved afterwards.
//
// A page holds one note at a time, and only a note that is on screen is ever saved: while the
// next note (or day) loads, the page still has the last one's title and body in hand, and a save
// would write them into the note on its way in (one day's text into another day's note). A load
// that fails leaves nothing shown and nothing to save. Edits dropped with "不保存" are not saved
// either while the road out takes the page to its next note; when that road stops short, they
// are unsaved edits again (`keep`).

/** While the editor has the focus each redraw of the page walks the whole note, so a save shows itself only when it takes a while. */
const SAVING_SHOWN_AFTER_MS = 300;

/** Ctrl/Cmd+S, and neither Shift nor Alt. */
export function isSaveKey(event: Pick<KeyboardEvent, 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey' | 'key'>): boolean {
  return (event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === 's';
}

/** What the page holds: its next note on the way, the note shown, or nothing after a failed load. */
export type Holding = 'loading' | 'shown' | 'failed';

export interface SaveFlowOptions {
  /** The body's editor: a save takes the body from it, "不保存" drops what it has not reported yet. */
  editor: RefObject<NoteEditorHandle | null>;
  /** The note tab whose unsaved mark follows the edits; none on a page without a tab. */
  tabId?: number;
  /** The edited thing as the question before leaving names it. */
  name(): string;
  /**
   * Writes the page with this body (null while no editor is shown: the page's own) and shows
   * the outcome; true once stored. `stillHeld` tells whether the page still holds the note the
   * save was for, once the answer is back.
   */
  store(body: string | null, stillHeld: StillLatest): Promise<boolean>;
}

export interface SaveFlow {
  dirty: boolean;
  /** A save has been running for a while. */
  saving: boolean;
  holding: Holding;
  /** An edit of the title or the body, reported or still waiting in the editor. */
  markEdited(): void;
  /**
   * Loads the note the page holds next. Until it arrives nothing is unsaved and nothing can be
   * saved; then `show` puts it on screen. Only the latest load counts: an answer overtaken by
   * another load, or by the page going away, is dropped. `fail` reports a failed load, after
   * which nothing is saved until the next load. Returns a function that drops the load.
   */
  load<T>(fetch: () => Promise<T>, show: (answer: T) => void, fail: (err: unknown) => void): () => void;
  /** Saves the note shown; true once stored. The edits stay unsaved when more were made while it ran. */
  save(): Promise<boolean>;
  /** Drops the edits (what the question's "不保存" does). */
  discard(): void;
}

interface FlowView {
  showDirty(dirty: boolean): void;
  showSaving(saving: boolean): void;
  showHolding(holding: Holding): void;
  failed(err: unknown): void;
}

/**
 * The flow's state outside React: the mark, the count of edits, the note held and whether the
 * page is still there. The mark, the tab's mark and the registration change together and at
 * once, so a road out that asked and got "保存" or "不保存" goes on without being asked again.
 */
function saveFlowActions(options: () => SaveFlowOptions, view: () => FlowView) {
  let isDirty = false;
  // Counts edits and loads: a save clears the mark only when nothing came after the body it took.
  let edits = 0;
  let mounted = true;
  let holding: Holding = 'loading';
  // Counts loads: a save or a load's answer belongs to the note held when it began.
  let loads = 0;
  // "不保存" was answered: what is on screen is not saved until it is edited again or replaced.
  let dropped = false;

  const setDirty = (value: boolean) => {
    if (!mounted) return;
    if (isDirty !== value) {
      isDirty = value;
      view().showDirty(value);
      if (value) holdUnsavedEdits(registration);
      else releaseUnsavedEdits(registration);
    }
    const tabId = options().tabId;
    if (tabId !== undefined) useTabStore.getState().setTabDirty(tabId, value);
  };

  const setHolding = (value: Holding) => {
    holding = value;
    if (mounted) view().showHolding(value);
  };

  const markEdited = () => {
    edits++;
    dropped = false;
    if (!isDirty) setDirty(true);
    refreshLeaveQuestion();
  };

  const load = <T>(fetch: () => Promise<T>, show: (answer: T) => void, fail: (err: unknown) => void) => {
    const mine = ++loads;
    const stillHeld = () => mounted && loads === mine;
    dropped = false;
    edits++;
    setDirty(false);
    setHolding('loading');
    fetch().then(
      (answer) => {
        if (!stillHeld()) return;
        setHolding('shown');
        show(answer);
      },
      (err: unknown) => {
        if (!stillHeld()) return;
        setHolding('failed');
        fail(err);
      },
    );
    return () => {
      if (loads === mine) loads++;
    };
  };

  const save = async (): Promise<boolean> => {
    if (holding !== 'shown' || dropped) return false;
    const mine = loads;
    const stillHeld = () => mounted && loads === mine;
    const { tabId, editor, store } = options();
    const shown = window.setTimeout(() => mounted && view().showSaving(true), SAVING_SHOWN_AFTER_MS);
    try {
      // A picture pasted just before is part of what the user saves.
      await editor.current?.picturesArrived();
      if (!stillHeld() || dropped) return false;
      const mark = edits;
      const body = editor.current?.take() ?? null;
      const stored = await store(body, stillHeld);
      if (stored && stillHeld() && edits === mark && options().tabId === tabId) setDirty(false);
      return stored;
    } catch (err) {
      if (mounted) view().failed(err);
      return false;
    } finally {
      window.clearTimeout(shown);
      if (mounted) view().showSaving(false);
    }
  };

  const discard = () => {
    options().editor.current?.discard();
    edits++;
    dropped = true;
    setDirty(false);
  };

  // The road out that "不保存" was for stopped: the page still shows the same note with the text
  // as it stands, which is unsaved again. An edit or a load since has settled it already.
  const keep = () => {
    if (!dropped || !mounted) return;
    dropped = false;
    edits++;
    setDirty(true);
  };

  // Only the note on screen can be rescued: nothing while the next one loads or after "不保存".
  // The page is gone by the time the rescued text is saved, so nothing of it is redrawn.
  const rescue = () => {
    if (holding !== 'shown' || dropped) return null;
    const { editor, store } = options();
    const body = editor.current?.take();
    return body === undefined ? null : { text: body, save: () => store(body, () => false) };
  };

  const registration: UnsavedEdits = {
    name: () => options().name(),
    save,
    discard,
    keep,
    picturesOnTheWay: () => options().editor.current?.picturesOnTheWay() ?? 0,
    rescue,
  };

  return {
    markEdited,
    load,
    save,
    discard,
    attach: () => {
      mounted = true;
    },
    // The page lets go before its editor, whose last report on going away is then no edit of a
    // page that is gone.
    detach: () => {
      mounted = false;
      releaseUnsavedEdits(registration);
    },
  };
}

export function useSaveFlow(options: SaveFlowOptions): SaveFlow {
  const { message } = App.useApp();
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const [holding, setHolding] = useState<Holding>('loading');
  const latest = useRef(options);
  latest.current = options;
  const view = useRef<FlowView>(null!);
  view.current = {
    showDirty: setDirty,
    showSaving: setSaving,
    showHolding: setHolding,
    // A save that throws (an answer the page cannot read) says so; the edits stay unsaved.
    failed: (err) => message.error(String(err)),
  };
  const [actions] = useState(() => saveFlowActions(() => latest.current, () => view.current));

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

  return { dirty, saving, holding, markEdited: actions.markEdited, load: actions.load, save: actions.save, discard: actions.discard };
}
