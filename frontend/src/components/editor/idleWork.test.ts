// @vitest-environment jsdom
// Idle work keeps to the idle moments the page gives it, so that it never holds up typing.
import type { Editor } from '@tiptap/core';
import { DecorationSet } from '@tiptap/pm/view';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { highlightCodeBlock, highlightCostMs, LONGEST_HIGHLIGHTED, RUNS_TIMES_BLOCKS_PER_STEP } from './codeHighlight';
import { lowlight } from './extensions';
import { finishReading } from './markdownReader';
import { editorsForTests } from './testEditors';
import { warmUpEditor } from './warmUp';

interface IdleRequest {
  run: (deadline: { timeRemaining(): number; didTimeout: boolean }) => void;
  options?: { timeout?: number };
}

let requests: IdleRequest[] = [];

beforeEach(() => {
  requests = [];
  vi.stubGlobal('requestIdleCallback', (run: IdleRequest['run'], options?: IdleRequest['options']) => {
    const request = { run, options };
    requests.push(request);
    return request;
  });
  vi.stubGlobal('cancelIdleCallback', (request: IdleRequest) => {
    requests = requests.filter((r) => r !== request);
  });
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

  /** The code blocks that newly carry highlighting after each idle moment, until all do. */
  function blocksPerMoment(editor: Editor, make: () => ReturnType<typeof deadline>): number[] {
    const taken: number[] = [];
    for (let before = highlightedBlocks(editor); requests.length > 0 && taken.length < 10_000; ) {
      runIdle(make);
      const now = highlightedBlocks(editor);
      taken.push(now - before);
      before = now;
    }
    return taken;
  }

  // The clock stands still unless a test moves it: nothing here depends on this machine's speed.
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['performance'] });
  });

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
    runIdle(() => deadline(49, 49));
    expect(highlightedBlocks(editor)).toBe(first + 4);
    // And on until the last block.
    for (let i = 0; i < BLOCKS && requests.length > 0; i++) runIdle(() => deadline(49, 49, 49, 49, 49));
    expect(highlightedBlocks(editor)).toBe(BLOCKS);
  }, 30_000);

  it('counts what putting a step in took: a moment without time for that beside a block takes one block', () => {
    /** The most blocks a moment with `remaining` ms left takes when putting each step in takes `putIn` ms. */
    const mostInAMoment = (putIn: number, remaining: number) => {
      const editor = load(body);
      editor.on('transaction', () => vi.advanceTimersByTime(putIn));
      return Math.max(...blocksPerMoment(editor, () => ({ timeRemaining: () => remaining, didTimeout: false })));
    };
    // A block of this note (no language: its language is guessed) is reckoned at 25-26 ms.
    expect(mostInAMoment(0, 35)).toBeGreaterThan(1);
    expect(mostInAMoment(20, 35)).toBe(1);
    expect(mostInAMoment(20, 49)).toBeGreaterThan(1);
  }, 30_000);

  it("counts what a block's highlighting costs: a block without a language waits for a moment with time for guessing it", () => {
    // The first screens' short blocks, highlighted as the note is read, then long blocks without
    // a language (a guess of it goes over the first thousand characters of each).
    const long = 'let x = 1;\n'.repeat(150);
    const body =
      Array.from({ length: 40 }, (_, i) => `段 ${i}\n\n\`\`\`js\nlet v${i} = ${i};\n\`\`\``).join('\n\n') +
      '\n\n' +
      Array.from({ length: 10 }, (_, i) => `长 ${i}\n\n\`\`\`\n${long}\`\`\``).join('\n\n') +
      '\n\n结尾';
    const guessing = highlightCostMs(lowlight, load(body).state.doc.child(81), null);
    expect(guessing).toBeGreaterThan(25);
    expect(guessing).toBeLessThan(49);
    /** The most blocks a moment takes when it always has `remaining` ms left. */
    const mostInAMoment = (remaining: number) => {
      const editor = load(body);
      expect(highlightedBlocks(editor)).toBe(40);
      const taken = blocksPerMoment(editor, () => ({ timeRemaining: () => remaining, didTimeout: false }));
      expect(highlightedBlocks(editor)).toBe(50);
      return Math.max(...taken);
    };
    expect(mostInAMoment(guessing - 5)).toBe(1);
    expect(mostInAMoment(guessing + 5)).toBeGreaterThan(1);
  }, 30_000);

  it('highlights a code block in a known language only while its highlighting fits a moment, and leaves a longer one plain', () => {
    const line = 'const value = compute("text", 42);\n';
    const block = (characters: number) => `\`\`\`javascript\n${line.repeat(Math.floor(characters / line.length))}\`\`\``;
    const editor = load([LONGEST_HIGHLIGHTED - line.length, LONGEST_HIGHLIGHTED + line.length, 100 * 1024].map(block).join('\n\n'));
    finishReading(editor);
    const [fitting, over, long] = [0, 1, 2].map((index) => editor.state.doc.child(index));
    expect(fitting.type.name).toBe('codeBlock');
    expect(highlightCodeBlock(lowlight, fitting, 0, null).length).toBeGreaterThan(100);
    expect(highlightCostMs(lowlight, fitting, null)).toBeLessThan(49);
    for (const plain of [over, long]) {
      expect(plain.type.name).toBe('codeBlock');
      expect(highlightCodeBlock(lowlight, plain, 0, null)).toEqual([]);
      expect(highlightCostMs(lowlight, plain, null)).toBe(0);
    }
  });

  it('adds no more highlighted runs in a moment than adding them to a long document takes in a few milliseconds', () => {
    // Many short paragraphs, then code blocks of many runs each: adding a run goes over every
    // top-level block of the document.
    const code = Array.from({ length: 150 }, (_, i) => `const a${i} = "s${i}";`).join('\n');
    const long = Array.from({ length: 4000 }, (_, i) => `p${i}`).join('\n\n') + '\n\n' + Array.from({ length: 30 }, () => `\`\`\`js\n${code}\n\`\`\``).join('\n\n');
    const editor = load(long);
    finishReading(editor);
    const { doc } = editor.state;
    let lastCode = doc.firstChild!;
    doc.forEach((node) => {
      if (node.type.name === 'codeBlock') lastCode = node;
    });
    const runsPerBlock = highlightCodeBlock(lowlight, lastCode, 0, null).length;
    const fitting = Math.ceil(RUNS_TIMES_BLOCKS_PER_STEP / (runsPerBlock * doc.childCount));
    expect(fitting).toBeGreaterThan(1);
    expect(fitting).toBeLessThan(10);
    // Ample time in every moment: the runs alone hold a step to the blocks that fit.
    const taken = blocksPerMoment(editor, () => ({ timeRemaining: () => 49, didTimeout: false }));
    expect(taken.every((n) => n >= 1 && n <= fitting)).toBe(true);
    expect(Math.max(...taken)).toBe(fitting);
  }, 60_000);
});

describe('warming the editor up in idle moments', () => {
  /** Watches the editors laid out off screen (each kind of block is, once). */
  function watchLaidOutEditors() {
    const observer = new MutationObserver(() => undefined);
    observer.observe(document.body, { childList: true });
    const isEditor = (node: Node) => (node as Element).classList?.contains('note-editor-body');
    return {
      /** The laid-out editors put on and taken off the page since the last look. */
      changes() {
        const records = observer.takeRecords();
        return {
          added: records.flatMap((r) => [...r.addedNodes]).filter(isEditor),
          removed: records.flatMap((r) => [...r.removedNodes]).filter(isEditor),
        };
      },
      stop: () => observer.disconnect(),
    };
  }

  it('runs no step while the user types, nor in a moment too short for one', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    vi.setSystemTime(10_000);
    const compiled = vi.spyOn(lowlight, 'highlight');
    const editors = watchLaidOutEditors();
    try {
      warmUpEditor(1);
      expect(requests).toHaveLength(1);
      expect(requests[0].options?.timeout).toBeUndefined();

      // A key typed: the moment that comes is left alone, and the next is asked for later.
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
      runIdle(() => deadline(49));
      expect(compiled).not.toHaveBeenCalled();
      expect(requests).toHaveLength(0);
      vi.advanceTimersByTime(2000);
      expect(requests).toHaveLength(1);

      // Too short a moment.
      runIdle(() => deadline(10));
      expect(compiled).not.toHaveBeenCalled();
      expect(requests).toHaveLength(1);

      // Long enough moments once the typing stopped, until the warm-up is done.
      let laidOut = 0;
      for (let moment = 0; moment < 1000 && requests.length > 0; moment++) {
        runIdle(() => deadline(49));
        laidOut += editors.changes().added.length;
      }
      expect(compiled).toHaveBeenCalled();
      expect(laidOut).toBeGreaterThan(0);
      expect(requests).toHaveLength(0);
      expect(document.querySelector('.note-editor-body')).toBeNull();
    } finally {
      editors.stop();
      compiled.mockRestore();
    }
  }, 30_000);

  it('takes a round a step at a time, in moments of its own, and leaves no editor on the page between them', () => {
    const editors = watchLaidOutEditors();
    try {
      warmUpEditor(1);
      let moments = 0;
      let laidOut = 0;
      // Each moment has the time for one step.
      for (; moments < 1000 && requests.length > 0; moments++) {
        runIdle(() => deadline(49));
        const { added, removed } = editors.changes();
        // An editor laid out is taken off the page in the same moment: a page between two
        // moments holds only the user's own editor (a stepped warm-up left a second one there).
        expect(removed).toEqual(added);
        expect(document.querySelector('.note-editor-body')).toBeNull();
        laidOut += added.length;
      }
      expect(requests).toHaveLength(0);
      expect(laidOut).toBeGreaterThan(1);
      expect(moments).toBeGreaterThan(lowlight.listLanguages().length);
    } finally {
      editors.stop();
    }
  }, 30_000);
});
