import type { Node as ProseMirrorNode } from '@tiptap/pm/model';
import { AllSelection, Plugin, PluginKey, type EditorState, type Transaction } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';

// A long body is read into the editor a piece at a time: the first piece before the note shows,
// the others in tasks of their own after it, each appended behind what is already there. Reading and
// drawing a whole 1 MB note took seconds before anything showed. Pieces break only where a
// top-level block starts, so the pieces read one by one make the same document as the whole body
// read at once, and the body written out is always the whole one (see `finishReading`).

/** Where the reader's pieces break; sizes in characters. */
export interface PieceSizes {
  /** Bodies up to this size are read at once. */
  longBody: number;
  first: number;
  /** The second piece; each one after it twice the one before, up to `most`. */
  next: number;
  most: number;
}

export const DEFAULT_PIECE_SIZES: PieceSizes = { longBody: 100_000, first: 24_000, next: 16_000, most: 64_000 };

interface BlockToken {
  level: number;
  nesting: number;
  map: [number, number] | null;
}

/** The block parser of the Markdown reader (markdown-it). */
export interface BlockParser {
  block: { parse(src: string, md: BlockParser, env: object, tokens: BlockToken[]): void };
}

/** The rest of a body still to be read, from `offset` on. */
export interface PendingBody {
  text: string;
  offset: number;
}

/** The offset in `text` of the start of line `line` of the text starting at `from`. */
function lineOffset(text: string, from: number, line: number): number {
  let offset = from;
  for (let i = 0; i < line; i++) offset = text.indexOf('\n', offset) + 1;
  return offset;
}

/**
 * Where the piece of `text` starting at `from` ends: at the start of the last top-level block that
 * begins within about `size` characters, since that block may go on further; the end of the text
 * when that is near. A block is only ever finished by the block after it, so the blocks before
 * that last one read the same alone as in the whole text.
 */
export function markdownPieceEnd(md: BlockParser, text: string, from: number, size: number): number {
  for (let limit = size; from + limit < text.length; limit *= 2) {
    const cut = text.lastIndexOf('\n', from + limit);
    if (cut < from) continue;
    const tokens: BlockToken[] = [];
    md.block.parse(text.slice(from, cut + 1), md, {}, tokens);
    let starts = 0;
    let lastStart = 0;
    for (const token of tokens) {
      if (token.level !== 0 || token.nesting === -1 || !token.map) continue;
      starts++;
      lastStart = token.map[0];
    }
    if (starts >= 2) return lineOffset(text, from, lastStart);
  }
  return text.length;
}

/**
 * The text a long body is read in pieces from, or null when it is read at once: short bodies, and
 * bodies with something that could be a link reference definition (`[label]: url`), which a link
 * anywhere in the body can use. Line ends are made what the reader makes them.
 */
export function pieceableText(markdown: string, sizes: PieceSizes): string | null {
  if (markdown.length <= sizes.longBody || markdown.includes(']:') || markdown.includes('\0')) return null;
  return markdown.includes('\r') ? markdown.replace(/\r\n?/g, '\n') : markdown;
}

/**
 * Reads a piece of a body into a document. A piece that is not the last is read with a marker
 * behind it and is null when the marker did not come out as a plain top-level paragraph: raw HTML
 * in the piece left an element open (a `<div>`, a `<u>`, a comment) that would take in what
 * follows, so the rest must be read with it.
 */
export type ReadPiece = (markdown: string, last: boolean) => ProseMirrorNode | null;

/** The Markdown of the marker put behind a piece, and how to find it again in the rendered HTML. */
export const PIECE_END_MARKDOWN = '\n\n<p data-piece-end="">piece end</p>\n';

/** Takes the marker out of the elements a piece rendered to; false when it is not where it must be. */
export function takePieceEnd(root: Element): boolean {
  let last = root.lastChild;
  while (last !== null && last.nodeType === Node.TEXT_NODE && !(last as Text).data.trim()) last = last.previousSibling;
  if (!(last instanceof Element) || !last.hasAttribute('data-piece-end')) return false;
  if (last.childNodes.length !== 1 || last.firstChild?.nodeType !== Node.TEXT_NODE || (last.firstChild as Text).data !== 'piece end') return false;
  last.remove();
  return true;
}

/** What the reading plugin holds: the rest of the body and where it goes in the document. */
interface ReadingState extends PendingBody {
  at: number;
}

type ReadingMeta = { kind: 'replace'; pending: PendingBody | null } | { kind: 'piece'; offset: number; from: number; to: number };

const readingKey = new PluginKey<ReadingState | null>('bodyPieces');

/** Whether part of the body is still to be read into the document. */
export function isReading(state: EditorState): boolean {
  return readingKey.getState(state) != null;
}

/** Where a transaction that only appended a piece of the body put it; null for other transactions. */
export function readPieceRange(tr: Transaction): { from: number; to: number } | null {
  const meta = tr.getMeta(readingKey) as ReadingMeta | undefined;
  return meta?.kind === 'piece' ? { from: meta.from, to: meta.to } : null;
}

/** Whether a transaction replaced the whole document with a new body. */
export function replacesDocument(tr: Transaction): boolean {
  return (tr.getMeta(readingKey) as ReadingMeta | undefined)?.kind === 'replace';
}

/** Marks a transaction that replaces the whole document, with the rest of its body still to read. */
export function replacingDocument(tr: Transaction, pending: PendingBody | null): Transaction {
  return tr.setMeta(readingKey, { kind: 'replace', pending } satisfies ReadingMeta);
}

/**
 * The transaction that appends the next piece of the body (at most about `size` characters; all of
 * it for Infinity), or null when nothing is left to read.
 */
function pieceTransaction(state: EditorState, md: BlockParser, read: ReadPiece, size: number): Transaction | null {
  const reading = readingKey.getState(state);
  if (!reading) return null;
  const { text, offset } = reading;
  let end = size === Infinity ? text.length : markdownPieceEnd(md, text, offset, size);
  let doc = read(text.slice(offset, end), end === text.length);
  if (!doc) {
    end = text.length;
    doc = read(text.slice(offset), true) as ProseMirrorNode;
  }
  const piece = doc.content;
  // The place stays between top-level blocks even if an edit wrapped the last block read.
  const $at = state.doc.resolve(Math.min(reading.at, state.doc.content.size));
  const at = $at.depth === 0 ? $at.pos : $at.after(1);
  return state.tr
    .insert(at, piece)
    .setMeta(readingKey, { kind: 'piece', offset: end, from: at, to: at + piece.size } satisfies ReadingMeta)
    .setMeta('addToHistory', false)
    .setMeta('preventUpdate', true)
    .setMeta('skipTrailingNode', true);
}

/** Appends the next piece of the body to the view's document (see `pieceTransaction`). */
export function readNextPiece(view: EditorView, md: BlockParser, read: ReadPiece, size: number): void {
  const tr = pieceTransaction(view.state, md, read, size);
  if (tr) view.dispatch(tr);
}

/** Whether a transaction only put an empty paragraph at the end, as the editor keeps one behind a last list or table. */
function addsEmptyEnd(tr: Transaction): boolean {
  const last = tr.doc.lastChild;
  return (
    tr.steps.length === 1 &&
    tr.doc.childCount === tr.before.childCount + 1 &&
    last !== null &&
    last.type.name === 'paragraph' &&
    last.childCount === 0 &&
    tr.doc.content.size === tr.before.content.size + last.nodeSize
  );
}

/**
 * Whether the transactions changed what the body says: reading a piece of it in or the empty
 * paragraph kept at the end do not (the latter writes out as nothing).
 */
export function changesBody(transactions: readonly Transaction[]): boolean {
  return transactions.some((tr) => tr.docChanged && readPieceRange(tr) === null && !addsEmptyEnd(tr));
}

/**
 * The plugin that reads the rest of a body into the document after it shows, a piece per task.
 * `initial` is the rest of the body the editor was created with.
 */
export function bodyPiecesPlugin(options: {
  md: () => BlockParser;
  read: ReadPiece;
  initial: () => PendingBody | null;
  next: number;
  most: number;
}): Plugin<ReadingState | null> {
  return new Plugin<ReadingState | null>({
    key: readingKey,
    state: {
      init: (_, state) => {
        const pending = options.initial();
        return pending ? { ...pending, at: state.doc.content.size } : null;
      },
      apply: (tr, value) => {
        const meta = tr.getMeta(readingKey) as ReadingMeta | undefined;
        if (meta?.kind === 'replace') return meta.pending ? { ...meta.pending, at: tr.doc.content.size } : null;
        if (!value) return null;
        if (meta?.kind === 'piece') return meta.offset >= value.text.length ? null : { text: value.text, offset: meta.offset, at: meta.to };
        // What is put exactly at the end of what was read (the empty paragraph the editor keeps at
        // the end of a document) stays behind the rest of the body.
        return tr.docChanged ? { ...value, at: tr.mapping.map(value.at, -1) } : value;
      },
    },
    // Selecting everything takes in the whole body first.
    appendTransaction: (_, __, state) =>
      state.selection instanceof AllSelection ? pieceTransaction(state, options.md(), options.read, Infinity) : null,
    view: (view) => {
      let pending: { cancel(): void } | null = null;
      // Each piece costs a layout of the whole document besides its own reading, so pieces grow
      // up to `most` as the document does.
      let size = options.next;
      // The first piece read shows before the next is read.
      let shown = false;
      const readOne = () => {
        pending = null;
        if (view.isDestroyed) return;
        // A piece never lands in the middle of a composed character.
        if (!view.composing) {
          readNextPiece(view, options.md(), options.read, size);
          size = Math.min(size * 2, options.most);
        }
        schedule();
      };
      // A task of its own per piece, so that keys and paints get in between.
      const later = () => {
        const id = window.setTimeout(readOne, 0);
        pending = { cancel: () => window.clearTimeout(id) };
      };
      const schedule = () => {
        if (pending !== null || !isReading(view.state)) return;
        if (shown) {
          later();
          return;
        }
        const frame = window.requestAnimationFrame(() => {
          shown = true;
          later();
        });
        pending = { cancel: () => window.cancelAnimationFrame(frame) };
      };
      schedule();
      return { update: schedule, destroy: () => pending?.cancel() };
    },
  });
}
