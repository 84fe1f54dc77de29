import { create } from 'zustand';
import { emitUnsavedEditsChanged } from '../../api/events';

// Nothing typed is thrown away without the user saying so. The page that holds unsaved edits
// (a note, a daily note) registers them here; every road out of it (a route change, closing its
// tab, another day, opening a file, quitting from the tray) asks `confirmLeaving` first, which
// puts the question "保存" / "不保存" / "取消" to the user; a road that can stop short of leaving
// the page (a question on its way, a command that can fail) is taken through `leaveBy`, and the
// edits dropped for it are edits again when it stops. The backend is told whether edits are
// held, so that a quit from the tray is handed to the page instead of ending the program.

/** The edits a page has not saved yet, as the question before leaving needs them. */
export interface UnsavedEdits {
  /** Names what was edited, in the question: a note's title as it stands. */
  name(): string;
  /** Saves the edits; true once they are stored (a failure has shown its error). */
  save(): Promise<boolean>;
  /** Drops the edits. */
  discard(): void;
  /**
   * Takes the last `discard` back, for a road out that did not go on: the edits on screen are
   * unsaved edits again. Nothing when the page was edited, saved or given another note since.
   */
  keep(): void;
  /** Pictures put in but not yet stored, which the question names (a save waits for them). */
  picturesOnTheWay?(): number;
  /**
   * The edits as they stand, for when the page that holds them cannot go on (the interface
   * failed to draw and takes the page away): the body's text, and a save of exactly that text
   * that works once the page is gone. Null when no body is shown.
   */
  rescue?(): RescuedEdits | null;
}

/** A page's edits kept past the page itself. */
export interface RescuedEdits {
  text: string;
  save(): Promise<boolean>;
}

export type LeaveAnswer = 'save' | 'discard' | 'cancel';

interface LeaveState {
  /** The page whose edits are unsaved; null when nothing is. */
  held: UnsavedEdits | null;
  /** The question on screen: the edited thing's name, its pictures on their way, and whether its save is running. */
  question: { name: string; pictures: number; saving: boolean } | null;
  answer: ((answer: LeaveAnswer) => void) | null;
}

export const useLeaveStore = create<LeaveState>(() => ({ held: null, question: null, answer: null }));

/** Registers a page's unsaved edits (null: they are saved or dropped), and tells the backend of a change. */
export function holdUnsavedEdits(edits: UnsavedEdits | null): void {
  const before = useLeaveStore.getState().held !== null;
  useLeaveStore.setState({ held: edits });
  if (before !== (edits !== null)) emitUnsavedEditsChanged(edits !== null).catch(() => {});
}

/** Gives up the registration of `edits` when it is still the one held (a page going away). */
export function releaseUnsavedEdits(edits: UnsavedEdits): void {
  if (useLeaveStore.getState().held === edits) holdUnsavedEdits(null);
}

export function hasUnsavedEdits(): boolean {
  return useLeaveStore.getState().held !== null;
}

/** The question on screen reads the held edits again (a picture arrived while it was asked). */
export function refreshLeaveQuestion(): void {
  const { held, question } = useLeaveStore.getState();
  if (held === null || question === null) return;
  const pictures = held.picturesOnTheWay?.() ?? 0;
  if (pictures !== question.pictures) useLeaveStore.setState({ question: { ...question, pictures } });
}

/** Whether a road out may go on, and the edits "不保存" dropped for it (null when none were). */
interface Leaving {
  go: boolean;
  dropped: UnsavedEdits | null;
}

async function askBeforeLeaving(): Promise<Leaving> {
  const { held, question } = useLeaveStore.getState();
  if (held === null) return { go: true, dropped: null };
  if (question !== null) return { go: false, dropped: null };
  const answer = await new Promise<LeaveAnswer>((resolve) =>
    useLeaveStore.setState({
      question: { name: held.name(), pictures: held.picturesOnTheWay?.() ?? 0, saving: false },
      answer: resolve,
    }),
  );
  try {
    if (answer === 'discard') {
      held.discard();
      return { go: true, dropped: held };
    }
    if (answer === 'save') {
      useLeaveStore.setState((s) => ({ question: s.question && { ...s.question, saving: true }, answer: null }));
      return { go: await held.save(), dropped: null };
    }
    return { go: false, dropped: null };
  } catch {
    // The page stays as it is, and the road out can be taken again.
    return { go: false, dropped: null };
  } finally {
    useLeaveStore.setState({ question: null, answer: null });
  }
}

/**
 * Whether the page may be left: at once when nothing is unsaved; otherwise after the user's
 * answer. "保存" saves and lets go only when the save succeeded; "不保存" drops the edits; "取消"
 * stays. While one question is open, another road out waits for nothing and stays. It never
 * fails: a save that throws stays, so the road can be taken again. For a road that goes on
 * whenever it is let go; one that can stop short of leaving is taken with `leaveBy`.
 */
export async function confirmLeaving(): Promise<boolean> {
  return (await askBeforeLeaving()).go;
}

/**
 * Takes `road`, a road out that can stop short of leaving the page (a question on its way
 * answered "取消", a command that fails), once the page may be left, as `confirmLeaving` asks.
 * `road` answers whether it went on; when it did not, or threw (the throw is passed on), the
 * edits dropped with "不保存" for it are unsaved edits again, so nothing on screen is left
 * looking saved when it is not. False when the road was not taken.
 */
export async function leaveBy(road: () => Promise<boolean>): Promise<boolean> {
  const { go, dropped } = await askBeforeLeaving();
  if (!go) return false;
  let went = false;
  try {
    went = await road();
    return went;
  } finally {
    if (!went) dropped?.keep();
  }
}
