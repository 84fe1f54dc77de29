// The one place that reaches into tiptap-markdown past its public surface. Written against
// tiptap-markdown 0.9.0: its reader (`storage.markdown.parser`) renders Markdown with markdown-it
// into elements, lets each extension's `updateDOM` change them, runs `normalizeDOM` on them as its
// last step and writes them out as HTML text; its writer (`storage.markdown.serializer`) gathers
// the node and mark writers of every extension in its `nodes` and `marks` getters; its set-up
// (`onBeforeCreate`) reads the editor's `content` option as Markdown and keeps the text given in
// `initialContent`. markdownLibrary.test.ts fails when the installed version or one of these
// changes: check the reader, the writer and the set-up against the new version before moving on.
import type { Editor } from '@tiptap/core';
import type { Fragment, Node as ProseMirrorNode } from '@tiptap/pm/model';
import { Markdown, type MarkdownOptions } from 'tiptap-markdown';
import type { BlockParser } from './bodyPieces';

/** The version of tiptap-markdown this adapter was written for. */
export const MARKDOWN_LIBRARY_VERSION = '0.9.0';

export { Markdown, type MarkdownOptions };

interface LibraryReader {
  md: BlockParser;
  parse(content: string): string;
  normalizeDOM(node: HTMLElement, options: object): HTMLElement;
}

export interface LibraryWriter {
  serialize(content: Fragment | ProseMirrorNode): string;
  readonly nodes: object;
  readonly marks: object;
}

interface LibraryStorage {
  markdown: { parser: LibraryReader; serializer: LibraryWriter };
}

function storage(editor: Editor): LibraryStorage['markdown'] {
  return (editor.storage as unknown as LibraryStorage).markdown;
}

/** The markdown-it instance of the editor's reader, with the set-up every extension gave it. */
export function markdownBlockParser(editor: Editor): BlockParser {
  return storage(editor).parser.md;
}

/**
 * Renders `markdown` with the editor's reader up to its last step and hands the elements it made
 * to `take`, which takes them out of the root it is given: the reader then writes out nothing.
 * The root belongs to the reader's own inert document, never to the page.
 */
export function renderMarkdownElements(editor: Editor, markdown: string, take: (root: HTMLElement) => void): void {
  const reader = storage(editor).parser;
  const normalize = reader.normalizeDOM;
  reader.normalizeDOM = function (node, options) {
    normalize.call(this, node, options);
    take(node);
    return node;
  };
  try {
    reader.parse(markdown);
  } finally {
    reader.normalizeDOM = normalize;
  }
}

/** The editor's stock Markdown writer. */
export function stockMarkdownWriter(editor: Editor): LibraryWriter {
  return storage(editor).serializer;
}

/**
 * Runs the library's set-up (`stockSetUp`) on an empty body, so that it reads nothing, and puts
 * `content` back as the editor's content and the text it was created with.
 */
export function setUpWithoutReading(options: { content: unknown; initialContent?: unknown }, stockSetUp: () => void): unknown {
  const content = options.content;
  options.content = '';
  stockSetUp();
  options.initialContent = content;
  return content;
}
