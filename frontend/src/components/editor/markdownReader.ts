// Markdown read into the editor's document in one pass over the elements the Markdown renderer
// makes. The stock reader renders the Markdown as HTML, builds elements from it, writes them back
// out as HTML text and hands that to the editor, which builds the same elements a second time:
// opening a long note cost twice the building of its elements and the writing of all of them in
// between. Here the elements of the first pass are read directly, and a long body is read a
// piece at a time (bodyPieces.ts). The reader is reached through markdownLibrary.ts.
import type { Editor } from '@tiptap/core';
import { DOMParser as ProseMirrorDOMParser, type Node as ProseMirrorNode } from '@tiptap/pm/model';
import {
  bodyPiecesPlugin,
  DEFAULT_PIECE_SIZES,
  markdownPieceEnd,
  pieceableText,
  PIECE_END_MARKDOWN,
  readNextPiece,
  replacingDocument,
  takePieceEnd,
  type PendingBody,
  type PieceSizes,
} from './bodyPieces';
import { splitFrontMatter, withFrontMatter } from './keptMarkup';
import { Markdown, markdownBlockParser, renderMarkdownElements, setUpWithoutReading, type MarkdownOptions } from './markdownLibrary';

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
 * Markdown read into a document from the elements the renderer made. `accept` may look at the
 * elements first; the result is null when it refuses them.
 */
function readMarkdownElements(editor: Editor, markdown: string, accept?: (root: HTMLElement) => boolean): ProseMirrorNode | null {
  let read = null as DocumentFragment | null;
  let accepted = true;
  renderMarkdownElements(editor, markdown, (root) => {
    if (accept && !accept(root)) accepted = false;
    // The elements stay in the reader's inert document: moved into the page's own, a picture
    // would start loading and an event handler attribute would be live before the editor has
    // even read them.
    const range = root.ownerDocument.createRange();
    range.selectNodeContents(root);
    read = range.extractContents();
  });
  if (!accepted || read === null) return null;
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
function readBodyPieces(editor: Editor, markdown: string, sizes: PieceSizes): { doc: ProseMirrorNode; rest: PendingBody | null } {
  const text = pieceableText(markdown, sizes);
  if (text === null) return { doc: readMarkdownDocument(editor, markdown), rest: null };
  const end = markdownPieceEnd(markdownBlockParser(editor), text, 0, sizes.first);
  const doc = end < text.length ? readPiece(editor, text.slice(0, end), false) : null;
  if (!doc) return { doc: readMarkdownDocument(editor, text), rest: null };
  return { doc, rest: { text, offset: end } };
}

/** A body as a document: its front matter block, if it has one, then the Markdown after it. */
function readBody(editor: Editor, markdown: string, sizes: PieceSizes): { doc: ProseMirrorNode; rest: PendingBody | null } {
  const { frontMatter, rest: body } = splitFrontMatter(markdown);
  const { doc, rest } = readBodyPieces(editor, body, sizes);
  return { doc: withFrontMatter(editor.schema, doc, frontMatter), rest };
}

/** Reads what is left of a long body into the document at once; writing it out needs all of it. */
export function finishReading(editor: Editor): void {
  if (editor.isDestroyed) return;
  readNextPiece(editor.view, markdownBlockParser(editor), (markdown, last) => readPiece(editor, markdown, last), Infinity);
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
    const options = this.editor.options as { content: unknown; initialContent?: unknown };
    // The stock set-up reads the content too: it is given an empty body, and gets the real one
    // back when the editor is created.
    const content = setUpWithoutReading(options, () => this.parent?.(event));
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
        md: () => markdownBlockParser(editor),
        read: (markdown, last) => readPiece(editor, markdown, last),
        initial: () => createdWithRest.get(editor) ?? null,
        next: this.options.pieces.next,
        most: this.options.pieces.most,
      }),
    ];
  },
});
