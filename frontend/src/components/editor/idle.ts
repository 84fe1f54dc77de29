// Work a long note needs but that no key press should wait for (highlighting code blocks below
// the first screens, writing Markdown runs ahead of a save) runs when the page is idle. Without
// it that work lands in the task of a key press or of opening the note, which then waits for all
// of it.

export type IdleHandle = { cancel(): void };
export type IdleDeadline = { timeRemaining(): number };

// Where the browser has no idle callbacks, idle work runs after the tasks waiting, for this long.
const IDLE_SLICE_MS = 10;

/** Runs `run` when the page is idle, or after `timeout` ms at the latest when one is given. */
export function whenIdle(run: (deadline: IdleDeadline) => void, timeout?: number): IdleHandle {
  if (typeof window.requestIdleCallback === 'function') {
    const id = window.requestIdleCallback(run, timeout === undefined ? undefined : { timeout });
    return { cancel: () => window.cancelIdleCallback(id) };
  }
  const id = window.setTimeout(() => {
    const end = performance.now() + IDLE_SLICE_MS;
    run({ timeRemaining: () => Math.max(0, end - performance.now()) });
  }, 0);
  return { cancel: () => window.clearTimeout(id) };
}
