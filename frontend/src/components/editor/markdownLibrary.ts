// The one place that reaches into the editor's libraries past their public surface.
//
// Written against tiptap-markdown 0.9.0: its reader (`storage.markdown.parser`) renders Markdown
// with markdown-it into elements, lets each extension's `updateDOM` change them, runs
// `normalizeDOM` on them as its last step and writes them out as HTML text; its writer
// (`storage.markdown.serializer`) gathers the node and mark writers of every extension anew each
// time its `nodes` and `marks` getters are read; its set-up (`onBeforeCreate`) reads the editor's
// `content` option as Markdown and keeps the text given in `initialContent`.
//
// Written against markdown-it-task-lists 2.1.1, which tiptap-markdown's task list reading uses: it
// puts a task item's checkbox before the item's text as a piece of inline HTML, an input element.
//
// Written against @tiptap/extension-code-block-lowlight 3.35.1: its highlighting plugin is the one
// whose key is made from the name "lowlight" (keys are named "lowlight$", "lowlight$1", ...).
//
// markdownLibrary.test.ts fails when an installed version or one of these changes: check the
// reader, the writer, the set-up and the highlighter against the new version before moving on.
import type { Editor } from '@tiptap/core';
import type { Fragment, Node as ProseMirrorNode } from '@tiptap/pm/model';
import type { Plugin } from '@tiptap/pm/state';
import { Markdown, type MarkdownOptions } from 'tiptap-markdown';
import type { BlockParser } from './bodyPieces';

/** The version of tiptap-markdown this adapter was written for. */
export const MARKDOWN_LIBRARY_VERSION = '0.9.0';
/** The version of the task list plugin whose checkboxes this adapter knows. */
export const TASK_LIST_PLUGIN_VERSION = '2.1.1';
/** The version of the code block extension whose highlighting plugin this adapter knows. */
export const CODE_BLOCK_LIBRARY_VERSION = '3.35.1';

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

export interface MarkdownSerializer {
  serialize(content: Fragment | ProseMirrorNode): string;
}

const fixedWriters = new WeakMap<object, MarkdownSerializer>();

/**
 * The editor's Markdown writer with its node and mark writers gathered once. The stock writer
 * gathers them from every extension anew on each call, which costs more than writing a short run.
 * The extensions of an editor do not change.
 */
export function fixedMarkdownWriter(editor: Editor): MarkdownSerializer {
  const stock = stockMarkdownWriter(editor);
  let writer = fixedWriters.get(stock);
  if (!writer) {
    writer = Object.create(stock, { nodes: { value: stock.nodes }, marks: { value: stock.marks } }) as MarkdownSerializer;
    fixedWriters.set(stock, writer);
  }
  return writer;
}

const TASK_CHECKBOX = /^<input class="task-list-item-checkbox"(?: checked="")?(?: disabled="" )?type="checkbox">$/;

/** Whether a piece of inline HTML the reader renders is the checkbox it made for a task item. */
export function isTaskCheckbox(html: string): boolean {
  return TASK_CHECKBOX.test(html);
}

/** Whether `plugin` is the code block extension's own highlighting plugin. */
export function isStockHighlighter(plugin: Plugin): boolean {
  return (plugin as unknown as { key: string }).key.startsWith('lowlight$');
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
