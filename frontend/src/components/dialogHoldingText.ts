// A dialog that takes text keeps what was typed into it: once it holds any, only its buttons close
// it (its close button, "取消", its own action). A click beside it and Escape leave it open, also
// an Escape meant for a list open inside it (the "[[" suggestions of a template's body, a select's
// options), which the dialog hears as well. While nothing was typed it closes on both, as any
// dialog does.
import { useLayoutEffect, useState } from 'react';

export interface DialogHoldingText {
  /** Says whether the dialog holds typed text now (false once it is back as it opened). */
  setHoldsText(holds: boolean): void;
  /** The dialog's ways of closing besides its buttons, as its `Modal` takes them. */
  closing: { mask: { closable: boolean }; keyboard: boolean };
}

/** Whether typed text keeps the dialog open; every opening (`open` turning true) starts with none. */
export function useDialogHoldingText(open: boolean): DialogHoldingText {
  const [holdsText, setHoldsText] = useState(false);
  useLayoutEffect(() => {
    if (open) setHoldsText(false);
  }, [open]);
  return { setHoldsText, closing: { mask: { closable: !holdsText }, keyboard: !holdsText } };
}

/** Whether a form's values differ from those it opened with; a field emptied again counts as untouched. */
export function changedFrom<T extends object>(values: T, initial: Partial<T>): boolean {
  const now = values as Record<string, unknown>;
  const before = initial as Record<string, unknown>;
  return [...new Set([...Object.keys(now), ...Object.keys(before)])].some((key) => (now[key] ?? '') !== (before[key] ?? ''));
}
