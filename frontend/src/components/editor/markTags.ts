// Highlight and underline are written out as their HTML tags, which the stock writer works out
// anew through a whole HTML document each time it opens or closes one: writing out a long note
// full of highlights spent most of its time there. The tags of each kind of mark are worked out
// once here.
import { getHTMLFromFragment } from '@tiptap/core';
import Highlight from '@tiptap/extension-highlight';
import Underline from '@tiptap/extension-underline';
import { Fragment, type Mark, type Schema } from '@tiptap/pm/model';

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
