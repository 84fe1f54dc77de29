import { useEffect, useRef } from 'react';
import { useBlocker } from 'react-router';
import { confirmLeaving, hasUnsavedEdits } from '../components/saving/unsavedEdits';

/**
 * Holds every route change away from a page with unsaved edits (links, tabs, the palette, the
 * back button, tray events) until the user has answered the question: "保存" and "不保存" go on,
 * "取消" stays where it was, and so does a save that failed. `confirmLeaving` always answers, so
 * the held navigation always goes on or is let go: one left blocked would block every later one.
 */
export function useLeaveGuard(): void {
  const blocker = useBlocker(
    ({ currentLocation, nextLocation }) => currentLocation.pathname !== nextLocation.pathname && hasUnsavedEdits(),
  );
  const latest = useRef(blocker);
  latest.current = blocker;

  useEffect(() => {
    if (blocker.state !== 'blocked') return;
    void confirmLeaving().then((go) => {
      const held = latest.current;
      if (held.state !== 'blocked') return;
      if (go) held.proceed();
      else held.reset();
    });
  }, [blocker.state]);
}
