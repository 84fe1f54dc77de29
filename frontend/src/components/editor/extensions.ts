import type { AnyExtension } from '@tiptap/core';
import Link from '@tiptap/extension-link';
import { TaskItem, TaskList } from '@tiptap/extension-list';
import { Table, TableRow } from '@tiptap/extension-table';
import TextAlign from '@tiptap/extension-text-align';
import Typography from '@tiptap/extension-typography';
import { Placeholder } from '@tiptap/extensions';
import StarterKit from '@tiptap/starter-kit';
import { common, createLowlight } from 'lowlight';
import type { PieceSizes } from './bodyPieces';
import { BlocksNearView } from './blockWindow';
import { FastTableCell, FastTableHeader } from './cellWidths';
import { FastCodeBlock } from './codeHighlight';
import { DocumentEnds } from './documentEnds';
import { IMAGE_MAX_WIDTH, IMAGE_MIN_WIDTH, ImageResize } from './imageResize';
import { KeptHtml, KeptHtmlBlock } from './keptHtml';
import { FrontMatter, HtmlComment, HtmlCommentBlock } from './keptMarkup';
import { FastMarkdown } from './markdownReader';
import { RunsWrittenAhead } from './markdownRuns';
import { PictureLandings } from './pictureUploads';
import { FastHighlight, FastUnderline } from './markTags';
import { SelectionKeptByEditor } from './selectionKeptByEditor';
import { TightTaskLists } from './tightTaskLists';
import { DirectTyping } from './typing';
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
    FrontMatter,
    HtmlCommentBlock,
    HtmlComment,
    KeptHtmlBlock,
    KeptHtml,
    PictureLandings,
    DirectTyping,
    DocumentEnds,
    SelectionKeptByEditor,
    RunsWrittenAhead,
    BlocksNearView,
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
export { editorMarkdown } from './markdownRuns';
