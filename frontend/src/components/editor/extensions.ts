import type { AnyExtension, Editor } from '@tiptap/core';
import { Fragment, type Node as ProseMirrorNode } from '@tiptap/pm/model';
import Link from '@tiptap/extension-link';
import { TaskItem, TaskList } from '@tiptap/extension-list';
import { Table, TableRow } from '@tiptap/extension-table';
import TextAlign from '@tiptap/extension-text-align';
import Typography from '@tiptap/extension-typography';
import { Placeholder } from '@tiptap/extensions';
import StarterKit from '@tiptap/starter-kit';
import { common, createLowlight } from 'lowlight';
import type { PieceSizes } from './bodyPieces';
import {
  DirectTyping,
  FastCodeBlock,
  FastHighlight,
  FastMarkdown,
  FastTableCell,
  FastTableHeader,
  FastUnderline,
  finishReading,
} from './longDocuments';
import { IMAGE_MAX_WIDTH, IMAGE_MIN_WIDTH, ImageResize } from './imageResize';
import { TightTaskLists } from './tightTaskLists';
import { WikiLinkDecoration } from './wikiLinks';
import { WikiLinkSuggestion } from './wikiSuggestion';

// The common set: 37 languages, also the candidates of automatic detection.
export const lowlight = createLowlight(common);

export interface EditorExtensionOptions {
  placeholder?: string;
  onWikiLinkClick?: (title: string) => void;
  /** Off where no backend is reachable, as in the round-trip tests. */
  linkSuggestions?: boolean;
  /** Where a long body is broken into the pieces it is read in (tests make them small). */
  pieces?: PieceSizes;
}

/**
 * The editor's document features in their order, with the Markdown reader and writer whose
 * output is the stored body format.
 */
export function editorExtensions(options: EditorExtensionOptions = {}): AnyExtension[] {
  return [
    StarterKit.configure({ codeBlock: false, link: false, underline: false }),
    Placeholder.configure({ placeholder: options.placeholder ?? '开始写点什么...' }),
    FastHighlight.configure({ multicolor: true }),
    TaskList,
    TaskItem.configure({ nested: true }),
    TightTaskLists,
    Link.configure({
      openOnClick: false,
      autolink: true,
      linkOnPaste: true,
      HTMLAttributes: { class: 'editor-link', rel: null, target: null },
    }),
    FastUnderline,
    FastCodeBlock.configure({ lowlight }),
    Typography,
    Table.configure({ resizable: true }),
    TableRow,
    FastTableHeader,
    FastTableCell,
    TextAlign.configure({ types: ['heading', 'paragraph'] }),
    ImageResize,
    DirectTyping,
    WikiLinkDecoration.configure({ onClick: options.onWikiLinkClick }),
    ...(options.linkSuggestions === false ? [] : [WikiLinkSuggestion]),
    FastMarkdown.configure({
      html: true,
      tightLists: true,
      bulletListMarker: '-',
      linkify: true,
      breaks: false,
      transformPastedText: true,
      transformCopiedText: false,
      ...(options.pieces ? { pieces: options.pieces } : {}),
    }),
  ];
}

export { IMAGE_MAX_WIDTH, IMAGE_MIN_WIDTH };

interface MarkdownStorage {
  markdown: { serializer: { serialize(content: Fragment | ProseMirrorNode): string } };
}

// Top-level blocks written by one run of the Markdown writer. The writer keeps its output in one
// string that it reads back at every step, which costs time in proportion to the output so far:
// a long note is written in runs that each start from an empty string.
const BLOCKS_PER_RUN = 64;

/** Whether the writer's first step on `block` is to close the block before it (a blank line). */
function opensWithWrite(block: ProseMirrorNode): boolean {
  if (block.type.name === 'heading') return true;
  return block.type.name === 'paragraph' && block.firstChild?.isText === true;
}

/**
 * The document as the stored body format, with all of a body still being read in: the same text as one run of the writer, as a long
 * document is written in runs that break only before a heading or a paragraph starting with text,
 * where the writer puts exactly the line ends joined here.
 */
export function editorMarkdown(editor: Editor, blocksPerRun = BLOCKS_PER_RUN): string {
  finishReading(editor);
  const { serializer } = (editor.storage as unknown as MarkdownStorage).markdown;
  const { doc } = editor.state;
  if (doc.childCount <= blocksPerRun) return serializer.serialize(doc);
  const pieces: string[] = [];
  let atLineStart = true;
  let run: ProseMirrorNode[] = [];
  const write = () => {
    const text = serializer.serialize(Fragment.from(run));
    // The writer's close of the block before: a line end unless at the start of a line, then an
    // empty line.
    if (pieces.length > 0) pieces.push(atLineStart ? '\n' : '\n\n');
    pieces.push(text);
    if (text !== '') atLineStart = text.endsWith('\n');
    else if (pieces.length > 1) atLineStart = true;
    run = [];
  };
  doc.forEach((block) => {
    if (run.length >= blocksPerRun && opensWithWrite(block)) write();
    run.push(block);
  });
  write();
  return pieces.join('');
}
