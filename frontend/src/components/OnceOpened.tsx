import { Suspense, useState, type ReactNode } from 'react';

/**
 * Draws a dialog from its first opening on, and nothing before, so a dialog whose code is
 * loaded lazily costs nothing until it is wanted and keeps its closing animation afterwards.
 */
export function OnceOpened({ open, children }: { open: boolean; children: ReactNode }) {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened ? <Suspense fallback={null}>{children}</Suspense> : null;
}
