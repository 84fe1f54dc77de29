// Code that a page will need, fetched and run while the program has nothing else to do after
// start. Pages load their code when their route first opens, so start-up pays only for the frame;
// but the note editor's code is large (the editor framework, its add-ons and the highlighter's
// languages), and without this the first note opened after start waited most of a second for it
// while every later one opened at once.

/** How long the start page has to itself before anything is fetched for later. */
const START_GRACE_MS = 500;
/** Fetched by then even if the program never falls idle. */
const IDLE_PATIENCE_MS = 2000;

/**
 * Runs each of `loads` once the program has been idle after start (a dynamic import: the module
 * is fetched, run and kept, so a later import of it answers at once). Returns a function that
 * cancels what has not started yet.
 */
export function prefetchWhenIdle(...loads: (() => Promise<unknown>)[]): () => void {
  let cancelled = false;
  let idle: number | null = null;
  const run = () => {
    idle = null;
    // A failed fetch is not an error here: the page fetches its code again when it opens.
    if (!cancelled) for (const load of loads) load().catch(() => {});
  };
  const timer = setTimeout(() => {
    if (typeof requestIdleCallback === 'function') idle = requestIdleCallback(run, { timeout: IDLE_PATIENCE_MS });
    else run();
  }, START_GRACE_MS);
  return () => {
    cancelled = true;
    clearTimeout(timer);
    if (idle !== null) cancelIdleCallback(idle);
  };
}
