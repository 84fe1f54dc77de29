import { useMemo, useRef } from 'react';

// Only the latest answer counts: a page that asks again (another note, another day, a new search
// text) before an older answer came back must not show the older one when it does come back,
// or one note's body lands in another note's editor and is saved there.

/** Whether the request a check was made for is still the latest. */
export type StillLatest = () => boolean;

export interface LatestAnswer {
  /** A new request: every earlier one stops counting. */
  next(): StillLatest;
  /** A check for what is asked now, which holds until the next request or `drop`. */
  current(): StillLatest;
  /** Every request so far stops counting (the page changed what it wants). */
  drop(): void;
}

export function latestAnswer(): LatestAnswer {
  let generation = 0;
  const current = (): StillLatest => {
    const mine = generation;
    return () => mine === generation;
  };
  return {
    next() {
      generation++;
      return current();
    },
    current,
    drop() {
      generation++;
    },
  };
}

/** `latestAnswer` for the life of a component. */
export function useLatestAnswer(): LatestAnswer {
  const holder = useRef<LatestAnswer | null>(null);
  holder.current ??= latestAnswer();
  return useMemo(() => holder.current!, []);
}
