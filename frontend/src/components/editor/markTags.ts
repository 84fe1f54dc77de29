// Highlight and underline are written out as their HTML tags, which the stock writer works out
// anew through a whole HTML document each time it opens or closes one: writing out a long note
// full of highlights spent most of its time there. The tags of each kind of mark are worked out
// once here.
import { getHTMLFromFragment, getStyleProperty } from '@tiptap/core';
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

const HEX_COLOUR = /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
// A colour function: its arguments are numbers, units, "none", commas and slashes; no nested
// function, quote, brace or semicolon.
const FUNCTION_COLOUR = /^(?:rgba?|hsla?|hwb|lab|lch|oklab|oklch)\([a-z0-9.%,\s/+-]*\)$/i;
const NAMED_COLOUR = /^[a-z]+$/i;
const NOT_COLOURS = new Set(['inherit', 'initial', 'unset', 'revert', 'none']);

/**
 * A highlight colour as HTML gives it (`data-color` or the background of a mark's style), when it
 * is a colour value: a hex colour, a colour function or a colour's name. The colour is written into
 * the mark's style in the page and in the stored body, so anything more (declarations after a
 * colour, a picture address, a variable) is no colour at all.
 */
export function highlightColour(value: string | null | undefined): string | null {
  const colour = value?.trim() ?? '';
  if (!(HEX_COLOUR.test(colour) || FUNCTION_COLOUR.test(colour) || (NAMED_COLOUR.test(colour) && !NOT_COLOURS.has(colour.toLowerCase())))) return null;
  // The page's own judgement where it can give one: a name made of letters need not be a colour.
  if (typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && !CSS.supports('background-color', colour)) return null;
  return colour;
}

export const FastHighlight = Highlight.extend({
  addStorage: () => htmlMarkStorage,
  addAttributes() {
    if (!this.options.multicolor) return {};
    return {
      color: {
        default: null,
        parseHTML: (element: HTMLElement) =>
          highlightColour(element.getAttribute('data-color')) ??
          highlightColour(getStyleProperty(element, 'background-color')) ??
          highlightColour(element.style.backgroundColor),
        renderHTML: (attributes: Record<string, unknown>) => {
          const colour = highlightColour(attributes.color as string | null);
          return colour ? { 'data-color': colour, style: `background-color: ${colour}; color: inherit` } : {};
        },
      },
    };
  },
});

export const FastUnderline = Underline.extend({
  addStorage: () => htmlMarkStorage,
});
