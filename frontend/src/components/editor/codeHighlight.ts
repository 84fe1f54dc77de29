// Code blocks highlighted a block at a time. The stock highlighting plugin walks the whole
// document on every key and highlights every code block again when one of them changes, and its
// reader rewrites the whole document's HTML to trim the line feed before each fence end: in a
// long note with thousands of code blocks each key press then cost the highlighting of all of
// them, and opening the note waited for every block to be highlighted. Here an edit highlights
// again only the blocks it touched, and the blocks below the first screens are highlighted in
// idle moments after the note shows.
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

/**
 * The highlighting of one code block: in its language when lowlight knows it, else in the
 * language lowlight guesses.
 */
export function highlightCodeBlock(lowlight: Lowlight, block: ProseMirrorNode, pos: number, defaultLanguage: string | null): Decoration[] {
  const text = block.textContent;
  const language = (block.attrs.language as string | null) || defaultLanguage;
  const tree = language && lowlight.registered(language) ? lowlight.highlight(language, text) : lowlight.highlightAuto(text);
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
// thousands of them: highlighting all before showing the note kept it blank for a long while, so
// the ones below the first screens are done after it is shown.
const CODE_BLOCKS_AT_FIRST = 40;
const CODE_BLOCKS_PER_STEP = 24;

/** Highlights up to `count` code blocks from `from` on, replacing what they carried. */
function highlightFrom(
  doc: ProseMirrorNode,
  state: HighlightState,
  from: number,
  count: number,
  decorateBlock: (block: ProseMirrorNode, pos: number) => Decoration[],
): HighlightState {
  const stale: Decoration[] = [];
  const fresh: Decoration[] = [];
  let done = 0;
  let next = doc.content.size;
  doc.nodesBetween(from, doc.content.size, (node, pos) => {
    if (done >= count) return false;
    if (!node.isTextblock) return true;
    if (pos >= from && node.type.spec.code) {
      stale.push(...state.decorations.find(pos + 1, pos + node.nodeSize - 1));
      fresh.push(...decorateBlock(node, pos));
      done++;
      if (done >= count) next = pos + node.nodeSize;
    }
    return false;
  });
  let decorations = state.decorations;
  if (stale.length > 0) decorations = decorations.remove(stale);
  if (fresh.length > 0) decorations = decorations.add(doc, fresh);
  return { decorations, next };
}

/**
 * Code blocks with lowlight's highlighting, read from Markdown with `trimCodeBlockEnds`. An edit
 * highlights again the code blocks it touched; the stock plugin walked the whole document on
 * every key and highlighted every code block again on a key in any one of them.
 */
export const FastCodeBlock = CodeBlockLowlight.extend({
  addProseMirrorPlugins() {
    const { lowlight, defaultLanguage } = this.options as { lowlight: Lowlight; defaultLanguage: string | null };
    const name = this.name;
    const decorateBlock = (block: ProseMirrorNode, pos: number) =>
      block.type.name === name ? highlightCodeBlock(lowlight, block, pos, defaultLanguage) : [];
    const stock = (this.parent?.() ?? []).filter((plugin) => !isStockHighlighter(plugin));
    const highlight: Plugin<HighlightState> = new Plugin<HighlightState>({
      key: highlightKey,
      state: {
        init: (_, state) =>
          highlightFrom(state.doc, { decorations: DecorationSet.empty, next: 0 }, 0, CODE_BLOCKS_AT_FIRST, decorateBlock),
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
          if (tr.getMeta(highlightKey) === 'more' && state.next < tr.doc.content.size) {
            state = highlightFrom(tr.doc, state, state.next, CODE_BLOCKS_PER_STEP, decorateBlock);
          }
          return state;
        },
      },
      props: { decorations: (state) => highlightKey.getState(state)?.decorations },
      view: (view) => {
        let pending: IdleHandle | null = null;
        const schedule = () => {
          if (pending || highlightKey.getState(view.state)!.next >= view.state.doc.content.size) return;
          pending = whenIdle(() => {
            pending = null;
            if (view.isDestroyed) return;
            // A step never lands in the middle of a composed character.
            if (view.composing) schedule();
            else view.dispatch(view.state.tr.setMeta(highlightKey, 'more').setMeta('addToHistory', false));
          }, 500);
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
