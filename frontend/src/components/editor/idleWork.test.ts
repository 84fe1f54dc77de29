// @vitest-environment jsdom
// Idle work keeps to the idle moments the page gives it, so that it never holds up typing.
import type { Editor } from '@tiptap/core';
import { DecorationSet } from '@tiptap/pm/view';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { editorsForTests } from './testEditors';
import { warmUpEditor } from './warmUp';

interface IdleRequest {
  run: (deadline: { timeRemaining(): number; didTimeout: boolean }) => void;
  options?: { timeout?: number };
}

let requests: IdleRequest[] = [];

beforeEach(() => {
  requests = [];
  vi.stubGlobal('requestIdleCallback', (run: IdleRequest['run'], options?: IdleRequest['options']) => requests.push({ run, options }));
  vi.stubGlobal('cancelIdleCallback', () => undefined);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

/** A deadline whose remaining time is read from `times`, then 0. */
function deadline(...times: number[]) {
  return { timeRemaining: () => times.shift() ?? 0, didTimeout: false };
}

/** Runs the idle callbacks asked for so far, each with its own deadline. */
function runIdle(make: () => ReturnType<typeof deadline>) {
  const due = requests;
  requests = [];
  due.forEach((request) => request.run(make()));
}

describe('highlighting code blocks in idle moments', () => {
  const load = editorsForTests();
  const BLOCKS = 60;
  const body = Array.from({ length: BLOCKS }, (_, i) => `段 ${i}\n\n\`\`\`\nlet value${i} = compute(${i});\n\`\`\``).join('\n\n') + '\n\n结尾';
  /** How many code blocks carry highlighting. */
  function highlightedBlocks(editor: Editor): number {
    const sets: DecorationSet[] = [];
    editor.view.someProp('decorations', (decorations) => {
      const set = decorations.call(editor.view, editor.state);
      if (set instanceof DecorationSet) sets.push(set);
    });
    let count = 0;
    editor.state.doc.forEach((node, offset) => {
      if (node.type.name !== 'codeBlock') return;
      const found = sets.flatMap((set) => set.find(offset + 1, offset + node.nodeSize - 1));
      if (found.some((d) => String((d as unknown as { type: { attrs: { class?: string } } }).type.attrs.class).startsWith('hljs'))) count++;
    });
    return count;
  }

  it('asks for idle moments without a time-out, and highlights only as many blocks as a moment has time for', () => {
    const editor = load(body);
    const first = highlightedBlocks(editor);
    expect(first).toBeLessThan(BLOCKS);
    expect(requests.length).toBeGreaterThan(0);
    expect(requests.every((request) => request.options?.timeout === undefined)).toBe(true);

    // A moment with no time left: one block, so that the highlighting still gets on.
    runIdle(() => deadline());
    expect(highlightedBlocks(editor)).toBe(first + 1);
    // Time for two more after the first.
    runIdle(() => deadline(40, 40));
    expect(highlightedBlocks(editor)).toBe(first + 4);
    // And on until the last block.
    for (let i = 0; i < BLOCKS && requests.length > 0; i++) runIdle(() => deadline(49, 49, 49, 49, 49));
    expect(highlightedBlocks(editor)).toBe(BLOCKS);
    // Patience for a loaded machine: nothing here is timed.
  }, 30_000);
});

describe('warming the editor up in idle moments', () => {
  /** Counts the rounds laid out on the page (the first round of a warm-up is). */
  function watchLaidOutRounds() {
    const seen = { rounds: 0 };
    const observer = new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) if ((node as Element).classList?.contains('note-editor-body')) seen.rounds++;
    });
    observer.observe(document.body, { childList: true });
    return { seen, stop: () => observer.disconnect() };
  }

  it('runs no round while the user types, nor in a moment too short for one', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    vi.setSystemTime(10_000);
    const { seen, stop } = watchLaidOutRounds();
    try {
      warmUpEditor(1);
      expect(requests).toHaveLength(1);
      expect(requests[0].options?.timeout).toBeUndefined();

      // A key typed: the moment that comes is left alone, and the next is asked for later.
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
      runIdle(() => deadline(49));
      await Promise.resolve();
      expect(seen.rounds).toBe(0);
      expect(requests).toHaveLength(0);
      vi.advanceTimersByTime(2000);
      expect(requests).toHaveLength(1);

      // Too short a moment.
      runIdle(() => deadline(10));
      await Promise.resolve();
      expect(seen.rounds).toBe(0);

      // A long enough moment once the typing stopped.
      runIdle(() => deadline(49));
      await Promise.resolve();
      expect(seen.rounds).toBe(1);
      expect(requests).toHaveLength(0);
    } finally {
      stop();
    }
  });
});
