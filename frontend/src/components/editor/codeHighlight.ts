// Code blocks highlighted a block at a time. The stock highlighting plugin walks the whole
// document on every key and highlights every code block again when one of them changes, and its
// reader rewrites the whole document's HTML to trim the line feed before each fence end: in a
// long note with thousands of code blocks each key press would cost the highlighting of all of
// them, and opening the note would wait for every block. Here an edit highlights again only the
// blocks it touched, and the blocks below the first screens are highlighted in idle moments after
// the note shows, as many as each moment has time for. A block's highlighting is reckoned from
// its size (a block without a language costs more: each guess of its language tries every
// language), and a block too long to be drawn highlighted in good time is shown plain. A step's
// moment also pays for putting its highlighting in and drawing it: the view goes over every block
// of the document, and adding the highlighting goes over the document's top-level blocks once for
// each highlighted run (in a 1 MB note of 9,000 blocks, adding 4,700 runs takes 60 ms).
import CodeBlockLowlight from '@tiptap/extension-code-block-lowlight';
import type { Node as ProseMirrorNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import type { createLowlight } from 'lowlight';
import { readPieceRange } from './bodyPieces';
import { redecorateChangedBlocks } from './changedBlocks';
import { whenIdle, type IdleHandle } from './idle';
import { isStockHighlighter } from './markdownLibrary';

/**
 * Drops the line feed the Markdown renderer leaves before each code block's end, in place. The
 * stock reader rewrites the whole document's HTML to do this, which reparses every node of it.
 */
export function trimCodeBlockEnds(root: Element): void {
  for (const code of root.querySelectorAll('pre > code')) {
    if (code.parentElement?.lastChild !== code) continue;
    const last = code.lastChild;
    if (last instanceof Text && last.data.endsWith('\n')) last.data = last.data.slice(0, -1);
  }
}

type Lowlight = ReturnType<typeof createLowlight>;

interface HighlightNode {
  type: string;
  value?: string;
  properties?: { className?: string[] };
  children?: HighlightNode[];
}

function highlightRuns(nodes: HighlightNode[], classes: string[], runs: Array<{ length: number; classes: string[] }>) {
  for (const node of nodes) {
    if (node.type === 'text') runs.push({ length: node.value?.length ?? 0, classes });
    else if (node.children) highlightRuns(node.children, [...classes, ...(node.properties?.className ?? [])], runs);
  }
}

// How much of a block without a language its language is guessed from. Guessing tries every
// language on the text, about 20 ms for a thousand characters, on every key typed into the block
// too.
const DETECTED_FROM = 1000;

// The longest code block that is highlighted, in characters. Beside highlighting a block (a few
// microseconds a character), the editor's view pays for drawing it about the square of its size:
// it cuts the block's text at each highlighted run, copying the rest of the text each time (30 ms
// for a block of 4,000 characters, seconds for one of 100 KB). A longer block is shown plain, so
// that no idle moment and no key typed into the block waits for that.
export const LONGEST_HIGHLIGHTED = 3000;

/** The language `block` is highlighted in: its own, else the default, when lowlight knows it. */
function knownLanguage(lowlight: Lowlight, block: ProseMirrorNode, defaultLanguage: string | null): string | null {
  const language = (block.attrs.language as string | null) || defaultLanguage;
  return language && lowlight.registered(language) ? language : null;
}

/**
 * The highlighting of one code block of up to LONGEST_HIGHLIGHTED characters: in its language
 * when lowlight knows it, else in the language lowlight guesses from the block's start. A block
 * over DETECTED_FROM characters whose start gives no guess is left plain: trying every language
 * on all of it takes hundreds of milliseconds.
 */
export function highlightCodeBlock(lowlight: Lowlight, block: ProseMirrorNode, pos: number, defaultLanguage: string | null): Decoration[] {
  // A code block holds only text: its size is its number of characters.
  if (block.content.size > LONGEST_HIGHLIGHTED) return [];
  const text = block.textContent;
  let language = knownLanguage(lowlight, block, defaultLanguage);
  if (!language && text.length > DETECTED_FROM) {
    language = lowlight.highlightAuto(text.slice(0, DETECTED_FROM)).data?.language ?? null;
    if (!language) return [];
  }
  const tree = language ? lowlight.highlight(language, text) : lowlight.highlightAuto(text);
  const runs: Array<{ length: number; classes: string[] }> = [];
  highlightRuns(tree.children as HighlightNode[], [], runs);
  const decorations: Decoration[] = [];
  let from = pos + 1;
  for (const run of runs) {
    const to = from + run.length;
    if (run.classes.length > 0) decorations.push(Decoration.inline(from, to, { class: run.classes.join(' ') }));
    from = to;
  }
  return decorations;
}

// About what highlighting a block costs, in milliseconds: for each character in a known language
// (2-5 microseconds), at most for a guess of the language, which tries every language on the
// block's start (up to 28 ms on a thousand characters, 15 ms on some blocks of a hundred), and for
// drawing it, the square of its number of characters (see LONGEST_HIGHLIGHTED).
const MS_PER_CHARACTER = 0.005;
const MS_PER_GUESS = 25;
const MS_DRAWN_PER_CHARACTER_SQUARED = 0.000002;

/** About the longest `highlightCodeBlock` and drawing what it gives take for `block`, in milliseconds. */
export function highlightCostMs(lowlight: Lowlight, block: ProseMirrorNode, defaultLanguage: string | null): number {
  const characters = block.content.size;
  if (characters > LONGEST_HIGHLIGHTED) return 0;
  const guess = knownLanguage(lowlight, block, defaultLanguage) ? 0 : MS_PER_GUESS;
  return guess + characters * MS_PER_CHARACTER + characters * characters * MS_DRAWN_PER_CHARACTER_SQUARED;
}

/**
 * The highlighting of a document's code blocks, drawn from the top. `next` is where the code
 * blocks not yet highlighted begin: those before it carry their highlighting, those after it
 * carry it only if an edit touched them.
 */
interface HighlightState {
  decorations: DecorationSet;
  next: number;
}

const highlightKey = new PluginKey<HighlightState>('codeHighlight');

// Code blocks highlighted when a document is read, and then in each idle moment. A long note has
// thousands of them, and the note shows before the ones below its first screens are highlighted.
const CODE_BLOCKS_AT_FIRST = 40;
// How many highlighted runs an idle step adds, times the document's top-level blocks: the work of
// adding them to the document's highlighting (about a millisecond for each million). A step takes
// blocks while it stays within this and while its moment has time left for the next block's
// highlighting (see highlightCostMs) and for what the last step took beside highlighting. Each
// step highlights one block at least, so that the highlighting gets on where idle moments are
// short or only emulated.
export const RUNS_TIMES_BLOCKS_PER_STEP = 3_000_000;

/** The code blocks of `doc` that start at `from` or later, in order, with their positions. */
function* codeBlocksFrom(doc: ProseMirrorNode, from: number): Generator<[ProseMirrorNode, number]> {
  // The walk goes only as far as the step takes it, not over the thousands of blocks after it.
  for (let index = 0, pos = 0; index < doc.childCount; index++) {
    const top = doc.child(index);
    if (pos + top.nodeSize > from) {
      const found: Array<[ProseMirrorNode, number]> = [];
      const visit = (node: ProseMirrorNode, at: number) => {
        if (!node.isTextblock) return true;
        if (at >= from && node.type.spec.code) found.push([node, at]);
        return false;
      };
      if (visit(top, pos)) top.nodesBetween(0, top.content.size, visit, pos + 1);
      yield* found;
    }
    pos += top.nodeSize;
  }
}

/**
 * Highlights code blocks from `from` on, replacing what they carried, for as long as `more` says
 * (asked before each block, with the blocks and the highlighted runs done so far).
 */
function highlightFrom(
  doc: ProseMirrorNode,
  state: HighlightState,
  from: number,
  more: (done: number, runs: number, block: ProseMirrorNode) => boolean,
  decorateBlock: (block: ProseMirrorNode, pos: number) => Decoration[],
): HighlightState {
  const stale: Decoration[] = [];
  const fresh: Decoration[] = [];
  let done = 0;
  let next = doc.content.size;
  for (const [block, pos] of codeBlocksFrom(doc, from)) {
    if (!more(done, fresh.length, block)) {
      next = pos;
      break;
    }
    stale.push(...state.decorations.find(pos + 1, pos + block.nodeSize - 1));
    fresh.push(...decorateBlock(block, pos));
    done++;
  }
  let decorations = state.decorations;
  if (stale.length > 0) decorations = decorations.remove(stale);
  if (fresh.length > 0) decorations = decorations.add(doc, fresh);
  return { decorations, next };
}

/**
 * Code blocks with lowlight's highlighting, read from Markdown with `trimCodeBlockEnds`. An edit
 * highlights again the code blocks it touched, where the stock plugin walks the whole document on
 * every key and highlights every code block again on a key in any one of them.
 */
export const FastCodeBlock = CodeBlockLowlight.extend({
  addProseMirrorPlugins() {
    const { lowlight, defaultLanguage } = this.options as { lowlight: Lowlight; defaultLanguage: string | null };
    const name = this.name;
    const decorateBlock = (block: ProseMirrorNode, pos: number) =>
      block.type.name === name ? highlightCodeBlock(lowlight, block, pos, defaultLanguage) : [];
    const blockCost = (block: ProseMirrorNode) => (block.type.name === name ? highlightCostMs(lowlight, block, defaultLanguage) : 0);
    const stock = (this.parent?.() ?? []).filter((plugin) => !isStockHighlighter(plugin));
    const highlight: Plugin<HighlightState> = new Plugin<HighlightState>({
      key: highlightKey,
      state: {
        init: (_, state) =>
          highlightFrom(state.doc, { decorations: DecorationSet.empty, next: 0 }, 0, (done) => done < CODE_BLOCKS_AT_FIRST, decorateBlock),
        apply: (tr, old) => {
          let state = old;
          const piece = readPieceRange(tr);
          if (piece) {
            // A piece of the body read in is highlighted like the rest, after the note shows.
            const finished = old.next >= tr.before.content.size;
            state = { decorations: old.decorations.map(tr.mapping, tr.doc), next: finished ? piece.from : tr.mapping.map(old.next, -1) };
          } else if (tr.docChanged) {
            const finished = old.next >= tr.before.content.size;
            state = {
              decorations: redecorateChangedBlocks(old.decorations, tr, decorateBlock),
              next: finished ? tr.doc.content.size : tr.mapping.map(old.next, -1),
            };
          }
          // An idle step's blocks, highlighted on the document this transaction starts from.
          const step = tr.getMeta(highlightKey) as HighlightState | undefined;
          if (step && !tr.docChanged) state = step;
          return state;
        },
      },
      props: { decorations: (state) => highlightKey.getState(state)?.decorations },
      view: (view) => {
        let pending: IdleHandle | null = null;
        // What the last step took beside highlighting its blocks: putting the highlighting in and
        // drawing it, which a long note's view pays over all of its blocks. Unknown before the
        // first step, which therefore takes one block.
        let putIn = Infinity;
        const schedule = () => {
          if (pending || highlightKey.getState(view.state)!.next >= view.state.doc.content.size) return;
          // No time-out: a step that ran because the time was up would run in the middle of
          // typing, which is when the page is never idle for long.
          pending = whenIdle((deadline) => {
            pending = null;
            if (view.isDestroyed) return;
            const old = highlightKey.getState(view.state)!;
            // A step never lands in the middle of a composed character.
            if (view.composing) {
              schedule();
              return;
            }
            const started = performance.now();
            let highlighting = 0;
            const timedDecorateBlock = (block: ProseMirrorNode, pos: number) => {
              const blockStarted = performance.now();
              const decorations = decorateBlock(block, pos);
              highlighting += performance.now() - blockStarted;
              return decorations;
            };
            const blocks = view.state.doc.childCount;
            const more = (done: number, runs: number, block: ProseMirrorNode) =>
              done === 0 || (runs * blocks < RUNS_TIMES_BLOCKS_PER_STEP && deadline.timeRemaining() >= blockCost(block) + putIn);
            const step = highlightFrom(view.state.doc, old, old.next, more, timedDecorateBlock);
            view.dispatch(view.state.tr.setMeta(highlightKey, step).setMeta('addToHistory', false));
            putIn = performance.now() - started - highlighting;
          });
        };
        schedule();
        return { update: schedule, destroy: () => pending?.cancel() };
      },
    });
    return [...stock, highlight];
  },
  addStorage() {
    return {
      ...this.parent?.(),
      markdown: {
        parse: {
          setup(this: { options: { languageClassPrefix?: string } }, markdownit: { set(options: object): void }) {
            markdownit.set({ langPrefix: this.options.languageClassPrefix ?? 'language-' });
          },
          updateDOM: trimCodeBlockEnds,
        },
      },
    };
  },
});
