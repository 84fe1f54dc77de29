import { Extension } from '@tiptap/core';
import type { Node as ProseMirrorNode } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import { Decoration, type DecorationSet } from '@tiptap/pm/view';
import { htmlToPlainText } from '../text';
import { decorateAllBlocks, redecorateChangedBlocks } from './changedBlocks';

// A link as it is shown: inside one run of equally formatted text, no bracket or line feed
// inside the title.
const DISPLAYED_LINK = /\[\[([^[\]\n]+)\]\]/g;
// A link as it is saved: over the body's whole plain text, anything but a closing bracket.
const SAVED_LINK = /\[\[([^\]]+)\]\]/g;

export interface DisplayedLink {
  from: number;
  to: number;
  title: string;
}

/** The links shown in one text run, with offsets into the run; blank titles are no links. */
export function displayedLinksIn(text: string): DisplayedLink[] {
  const links: DisplayedLink[] = [];
  for (const match of text.matchAll(DISPLAYED_LINK)) {
    const title = match[1].trim();
    if (title) links.push({ from: match.index, to: match.index + match[0].length, title });
  }
  return links;
}

/** Undoes Markdown's backslash escapes of ASCII punctuation, so escaped brackets count as brackets. */
export function unescapeMarkdown(text: string): string {
  return text.replace(/\\([!-/:-@[-`{-~])/g, '$1');
}

// Two brackets of the plain text were two brackets of the body with nothing between them that the
// plain-text pass keeps: at most tags and backslash escapes, which start with "<" or "\".
const MAY_OPEN_LINK = /\[[[\\<]/;

/** The titles a body links to, in order of first appearance, each once (compared exactly). */
export function wikiLinkTitlesOf(body: string): string[] {
  // A long note without links is not run through the passes over its whole text.
  if (!MAY_OPEN_LINK.test(body)) return [];
  const text = unescapeMarkdown(htmlToPlainText(body));
  const titles: string[] = [];
  for (const match of text.matchAll(SAVED_LINK)) {
    const title = match[1].trim();
    if (!titles.includes(title)) titles.push(title);
  }
  return titles;
}

function decorateBlock(block: ProseMirrorNode, pos: number): Decoration[] {
  const decorations: Decoration[] = [];
  block.forEach((node, offset) => {
    if (!node.isText || !node.text?.includes('[[')) return;
    const start = pos + 1 + offset;
    for (const link of displayedLinksIn(node.text)) {
      decorations.push(
        Decoration.inline(start + link.from, start + link.to, {
          class: 'wiki-link',
          'data-wiki-link': link.title,
          title: `Ctrl/Cmd + 点击跳转到「${link.title}」`,
        }),
      );
    }
  });
  return decorations;
}

export interface WikiLinkDecorationOptions {
  onClick?: (title: string) => void;
}

function wikiLinkTitleAt(event: MouseEvent): string | null {
  if (!(event.ctrlKey || event.metaKey) || event.button !== 0) return null;
  const span = (event.target as HTMLElement | null)?.closest?.('[data-wiki-link]');
  return span?.getAttribute('data-wiki-link') || null;
}

const decorationKey = new PluginKey<DecorationSet>('wikiLinkDecoration');

/** Marks [[title]] spans in the text and follows them on Ctrl/Cmd-click. */
export const WikiLinkDecoration = Extension.create<WikiLinkDecorationOptions>({
  name: 'wikiLinkDecoration',

  addOptions() {
    return { onClick: undefined };
  },

  addProseMirrorPlugins() {
    const options = this.options;
    return [
      new Plugin<DecorationSet>({
        key: decorationKey,
        state: {
          init: (_, state) => decorateAllBlocks(state.doc, decorateBlock),
          apply: (tr, old) => (tr.docChanged ? redecorateChangedBlocks(old, tr, decorateBlock) : old),
        },
        props: {
          decorations: (state) => decorationKey.getState(state),
          // Taken on the button press: left to run, the press would move the cursor into the
          // link and redraw it (the link suggestion opens there) before the click arrives.
          handleDOMEvents: {
            mousedown: (_view, event) => {
              const title = wikiLinkTitleAt(event);
              if (!title) return false;
              event.preventDefault();
              options.onClick?.(title);
              return true;
            },
            click: (_view, event) => {
              if (!wikiLinkTitleAt(event)) return false;
              event.preventDefault();
              return true;
            },
          },
        },
      }),
    ];
  },
});
