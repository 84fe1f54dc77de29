import { Extension, getHTMLFromFragment, type Editor } from '@tiptap/core';
import CodeBlockLowlight from '@tiptap/extension-code-block-lowlight';
import Highlight from '@tiptap/extension-highlight';
import { TableCell, TableHeader } from '@tiptap/extension-table';
import Underline from '@tiptap/extension-underline';
import { DOMParser as ProseMirrorDOMParser, Fragment, type Mark, type Node as ProseMirrorNode, type Schema } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view';
import type { createLowlight } from 'lowlight';
import { Markdown, type MarkdownOptions } from 'tiptap-markdown';
import {
  bodyPiecesPlugin,
  DEFAULT_PIECE_SIZES,
  readPieceRange,
  markdownPieceEnd,
  pieceableText,
  PIECE_END_MARKDOWN,
  readNextPiece,
  replacingDocument,
  takePieceEnd,
  type BlockParser,
  type PendingBody,
  type PieceSizes,
} from './bodyPieces';
import { redecorateChangedBlocks } from './changedBlocks';

// The stock parts of the editor whose work grows with the whole document on each read or key,
// done per element or per changed block instead: a long note has thousands of code blocks and
// table cells.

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

/**
 * A cell's column widths: its own colwidth attribute, else the width of its column in the table's
 * colgroup. Cells of tables without a colgroup (all tables written in Markdown) look no further.
 */
export function cellColumnWidths(cell: HTMLElement): number[] | null {
  const own = cell.getAttribute('colwidth');
  if (own) return own.split(',').map((width) => parseInt(width, 10));
  const table = cell.closest('table');
  const row = cell.parentElement;
  if (!table || !row) return null;
  const cols: Element[] = [];
  for (const child of table.children) {
    if (child.tagName === 'COLGROUP') cols.push(...Array.from(child.children).filter((c) => c.tagName === 'COL'));
  }
  if (cols.length === 0) return null;
  const width = cols[Array.prototype.indexOf.call(row.children, cell)]?.getAttribute('width');
  return width ? [parseInt(width, 10)] : null;
}

const colwidth = { default: null, parseHTML: cellColumnWidths };

const markTags = new WeakMap<Schema, Map<string, readonly [string, string] | null>>();

/**
 * The HTML tags that open and close `mark` in a stored body. The Markdown writer works a mark
 * without Markdown syntax out anew, through a whole HTML document, each time it opens or closes
 * one: most of the time of writing out a long note full of highlights. The pair depends only on
 * the mark's type and attributes, so it is worked out once for each.
 */
export function htmlMarkTags(mark: Mark): readonly [string, string] | null {
  const schema = mark.type.schema;
  let known = markTags.get(schema);
  if (!known) markTags.set(schema, (known = new Map()));
  const key = `${mark.type.name} ${JSON.stringify(mark.attrs)}`;
  let tags = known.get(key);
  if (tags === undefined) {
    const html = getHTMLFromFragment(Fragment.from(schema.text(' ', [mark])), schema);
    const match = /^(<.*?>) (<\/.*?>)$/.exec(html);
    tags = match ? ([match[1], match[2]] as const) : null;
    known.set(key, tags);
  }
  return tags;
}

const htmlMarkStorage = {
  markdown: {
    serialize: {
      open: (_state: unknown, mark: Mark) => htmlMarkTags(mark)?.[0] ?? '',
      close: (_state: unknown, mark: Mark) => htmlMarkTags(mark)?.[1] ?? '',
    },
    parse: {},
  },
};

export const FastHighlight = Highlight.extend({
  addStorage: () => htmlMarkStorage,
});

export const FastUnderline = Underline.extend({
  addStorage: () => htmlMarkStorage,
});

export const FastTableCell = TableCell.extend({
  addAttributes() {
    return { ...this.parent?.(), colwidth };
  },
});

export const FastTableHeader = TableHeader.extend({
  addAttributes() {
    return { ...this.parent?.(), colwidth };
  },
});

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
    const stock = (this.parent?.() ?? []).filter((plugin) => !(plugin as unknown as { key: string }).key.startsWith('lowlight$'));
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

interface MarkdownReader {
  md: BlockParser;
  parse(content: string): string;
  normalizeDOM(node: HTMLElement, options: object): HTMLElement;
}

function markdownReader(editor: Editor): MarkdownReader {
  return (editor.storage as unknown as { markdown: { parser: MarkdownReader } }).markdown.parser;
}

/** Drops the line-feed-only text nodes between elements, as the editor does to HTML it reads. */
function removeLineFeedNodes(node: Node): void {
  for (let child = node.lastChild; child; ) {
    const before = child.previousSibling;
    if (child.nodeType === Node.TEXT_NODE && /^(\n\s\s|\n)$/.test(child.nodeValue ?? '')) child.remove();
    else if (child.nodeType === Node.ELEMENT_NODE) removeLineFeedNodes(child);
    child = before;
  }
}

/**
 * Markdown read into a document. The stock reader renders the Markdown as HTML, builds elements
 * from it, writes them back out as HTML text and hands that to the editor, which builds the same
 * elements a second time; here the elements of the first pass are read directly. `accept` may look
 * at the elements first; the result is null when it refuses them.
 */
function readMarkdownElements(editor: Editor, markdown: string, accept?: (root: HTMLElement) => boolean): ProseMirrorNode | null {
  const reader = markdownReader(editor);
  const read = document.createDocumentFragment();
  const normalize = reader.normalizeDOM;
  let accepted = true;
  // The reader's last step before writing out its HTML: the elements are taken out there, so
  // that what it writes out is empty.
  reader.normalizeDOM = function (node, options) {
    normalize.call(this, node, options);
    if (accept && !accept(node)) accepted = false;
    const range = node.ownerDocument.createRange();
    range.selectNodeContents(node);
    read.append(range.extractContents());
    return node;
  };
  try {
    reader.parse(markdown);
  } finally {
    reader.normalizeDOM = normalize;
  }
  if (!accepted) return null;
  removeLineFeedNodes(read);
  return ProseMirrorDOMParser.fromSchema(editor.schema).parse(read, editor.options.parseOptions);
}

/** A Markdown body read into a document. */
export function readMarkdownDocument(editor: Editor, markdown: string): ProseMirrorNode {
  return readMarkdownElements(editor, markdown) as ProseMirrorNode;
}

/** A piece of a long body read into a document (see `ReadPiece`). */
function readPiece(editor: Editor, markdown: string, last: boolean): ProseMirrorNode | null {
  return last ? readMarkdownDocument(editor, markdown) : readMarkdownElements(editor, markdown + PIECE_END_MARKDOWN, takePieceEnd);
}

/** The first piece of a body as a document, and the rest when a long body is read in pieces. */
function readBody(editor: Editor, markdown: string, sizes: PieceSizes): { doc: ProseMirrorNode; rest: PendingBody | null } {
  const text = pieceableText(markdown, sizes);
  if (text === null) return { doc: readMarkdownDocument(editor, markdown), rest: null };
  const end = markdownPieceEnd(markdownReader(editor).md, text, 0, sizes.first);
  const doc = end < text.length ? readPiece(editor, text.slice(0, end), false) : null;
  if (!doc) return { doc: readMarkdownDocument(editor, text), rest: null };
  return { doc, rest: { text, offset: end } };
}

/** Reads what is left of a long body into the document at once; writing it out needs all of it. */
export function finishReading(editor: Editor): void {
  if (editor.isDestroyed) return;
  readNextPiece(editor.view, markdownReader(editor).md, (markdown, last) => readPiece(editor, markdown, last), Infinity);
}

// The rest of the body each editor was created with, for its reading plugin to start from.
const createdWithRest = new WeakMap<Editor, PendingBody>();

/**
 * The Markdown reader and writer, reading bodies with `readMarkdownDocument`; a long body is
 * read a piece at a time (see bodyPieces.ts) with the sizes of the `pieces` option.
 */
export const FastMarkdown = Markdown.extend<MarkdownOptions & { pieces: PieceSizes }>({
  addOptions() {
    return { ...(this.parent?.() as MarkdownOptions), pieces: DEFAULT_PIECE_SIZES };
  },
  onBeforeCreate(event) {
    const options = this.editor.options as { content: unknown; initialContent?: unknown; parseOptions: Editor['options']['parseOptions'] };
    const content = options.content;
    // The stock set-up reads the content too: it is given an empty body, and gets the real one
    // back when the editor is created.
    options.content = '';
    this.parent?.(event);
    options.initialContent = content;
    if (typeof content === 'string') {
      const { doc, rest } = readBody(this.editor, content, this.options.pieces);
      options.content = doc;
      if (rest) createdWithRest.set(this.editor, rest);
    } else options.content = content;
  },
  addCommands() {
    const stock = this.parent?.() ?? {};
    const sizes = this.options.pieces;
    return {
      ...stock,
      setContent: (content, options) => (props) => {
        if (typeof content !== 'string') {
          replacingDocument(props.tr, null);
          return stock.setContent!(content, options)(props);
        }
        const { doc, rest } = readBody(props.editor, content, sizes);
        replacingDocument(props.tr, rest);
        return stock.setContent!(doc, options)(props);
      },
    };
  },
  addProseMirrorPlugins() {
    const editor = this.editor;
    return [
      bodyPiecesPlugin({
        md: () => markdownReader(editor).md,
        read: (markdown, last) => readPiece(editor, markdown, last),
        initial: () => createdWithRest.get(editor) ?? null,
        next: this.options.pieces.next,
        most: this.options.pieces.most,
      }),
    ];
  },
});

/**
 * Printable keys typed into text are put in by the editor itself instead of by the browser, as
 * the editor already does for other selections: input rules first, else the text. The browser's
 * own insertion lays out the page before it changes anything, and the editor then reads the
 * change back out of the page: in a long note that was about a fifth of each key press.
 */
export const DirectTyping = Extension.create({
  name: 'directTyping',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('directTyping'),
        props: {
          handleKeyPress(view, event) {
            if (!event.charCode || event.ctrlKey || event.metaKey || view.composing) return false;
            const text = String.fromCharCode(event.charCode);
            if (/[\r\n]/.test(text)) return false;
            const { from, to } = view.state.selection;
            const insert = () => view.state.tr.insertText(text).scrollIntoView();
            if (!view.someProp('handleTextInput', (handle) => handle(view, from, to, text, insert))) view.dispatch(insert());
            return true;
          },
        },
      }),
    ];
  },
});

/**
 * Before each redraw of the page React notes where the selection is in the focused element, to
 * put it back should the redraw move the focus. In an editable element it works that out by
 * walking every node of it, counting characters: 60-100 ms in a long note, on every redraw while
 * the editor has the focus, saves included. It takes an element's own `selectionStart` instead
 * when the element has one, as a text field does. The editor keeps its selection itself and puts
 * it back when it gets the focus again, so its element answers with an empty one and ignores what
 * is set there.
 */
export const SelectionKeptByEditor = Extension.create({
  name: 'selectionKeptByEditor',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('selectionKeptByEditor'),
        view: (view) => {
          const none = { get: () => 0, set: () => {}, configurable: true };
          Object.defineProperties(view.dom, {
            selectionStart: none,
            selectionEnd: none,
            value: { get: () => '', set: () => {}, configurable: true },
          });
          return {};
        },
      }),
    ];
  },
});

// Blocks left to the browser on each side of those within a screen of the view: the window moves
// only when the view comes this close to its end.
const SPARE_BLOCKS = 120;
let blockWindows = 0;

/** The first of `blocks` (laid out top to bottom) whose `edge` lies below `y`, or their count. */
function firstBelow(blocks: HTMLCollection, edge: 'top' | 'bottom', y: number): number {
  let low = 0;
  let high = blocks.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (blocks[middle].getBoundingClientRect()[edge] > y) high = middle;
    else low = middle + 1;
  }
  return low;
}

/** The blocks of one editor's document that the browser is left to draw when near the view. */
class BlockWindow {
  private readonly style = document.createElement('style');
  private readonly id = String(++blockWindows);
  private frame = 0;
  private shown: { from: number; to: number } | null = null;

  constructor(private readonly view: EditorView) {
    view.dom.setAttribute('data-block-window', this.id);
    document.head.append(this.style);
    document.addEventListener('scroll', this.schedule, { capture: true, passive: true });
    window.addEventListener('resize', this.schedule);
    this.schedule();
  }

  update(): void {
    this.schedule();
  }

  destroy(): void {
    cancelAnimationFrame(this.frame);
    document.removeEventListener('scroll', this.schedule, { capture: true });
    window.removeEventListener('resize', this.schedule);
    this.style.remove();
  }

  private readonly schedule = () => {
    if (!this.frame) this.frame = requestAnimationFrame(this.place);
  };

  private readonly place = () => {
    this.frame = 0;
    const dom = this.view.dom;
    if (this.view.isDestroyed || !dom.isConnected || !dom.classList.contains('note-editor-content-long')) {
      if (this.shown) this.style.textContent = '';
      this.shown = null;
      return;
    }
    const blocks = dom.children;
    const screen = window.innerHeight;
    const first = firstBelow(blocks, 'bottom', -screen);
    const last = firstBelow(blocks, 'top', 2 * screen);
    if (this.shown && first >= this.shown.from && last <= this.shown.to) return;
    const from = Math.max(0, first - SPARE_BLOCKS);
    const to = Math.min(blocks.length, last + SPARE_BLOCKS);
    this.shown = { from, to };
    const scope = `.note-editor-content-long[data-block-window="${this.id}"] > :not(.image-resize-wrapper)`;
    this.style.textContent =
      `${scope} { content-visibility: hidden; }\n` + `${scope}:nth-child(n+${from + 1}):nth-child(-n+${to}) { content-visibility: auto; }`;
  };
}

/**
 * In a long note the browser checks each block on every frame for whether it came near the view,
 * to lay out and draw only those: with thousands of blocks that was a third of each key press.
 * Blocks more than a few screens away are set aside altogether (at the height they last had), and
 * only those nearer are left to the browser; the window follows scrolling and edits.
 */
export const BlocksNearView = Extension.create({
  name: 'blocksNearView',
  addProseMirrorPlugins() {
    return [new Plugin({ key: new PluginKey('blocksNearView'), view: (view) => new BlockWindow(view) })];
  },
});
