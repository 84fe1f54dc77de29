// HTML in a body that the editor has no node or mark for (<sup>, <kbd>, <details>, <iframe>, a
// picture with an event handler, ...), kept exactly as it was written. The editor itself drops the
// tags it does not know and keeps their text ("E = mc<sup>2</sup>" would be saved as "E = mc2", a
// <details> block would lose its folding). Here such a tag within text, or such a block of HTML,
// is read as a read-only piece of source text, as comments are (keptMarkup.ts): it is shown as
// text and never as live HTML, so nothing in it runs or loads, and it is written back byte for
// byte. The text between two kept tags stays the editor's own.
import { DOMParser as ProseMirrorDOMParser, type Schema, type TagParseRule } from '@tiptap/pm/model';
import { KEPT_HTML_ATTRIBUTE, keptMarkupNode } from './keptMarkup';
import { isTaskCheckbox } from './markdownLibrary';

/** The pieces of markdown-it this module works with. */
interface HtmlToken {
  type: string;
  content: string;
  meta: { keptHtml?: boolean } | null;
}
type RenderRule = (tokens: HtmlToken[], index: number, ...rest: unknown[]) => string;
export interface HtmlRenderer {
  renderer: { rules: Record<string, RenderRule | undefined> };
}

// Elements the editor reads through without a rule of their own, in the HTML it writes itself
// for a table that has no Markdown form.
const READ_THROUGH = new Set(['TBODY', 'THEAD', 'TFOOT', 'COLGROUP', 'COL']);
// The elements HTML lays out as blocks: one kept as an element stands as a block of its own (in
// one of KEPT_BLOCK_PARENTS).
const HTML_BLOCK_ELEMENTS = new Set([
  'ADDRESS', 'ARTICLE', 'ASIDE', 'AUDIO', 'BLOCKQUOTE', 'CANVAS', 'CENTER', 'DETAILS', 'DIALOG', 'DD', 'DIV', 'DL', 'DT', 'EMBED',
  'FIELDSET', 'FIGCAPTION', 'FIGURE', 'FOOTER', 'FORM', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'HEADER', 'HGROUP', 'HR', 'IFRAME',
  'LI', 'MAIN', 'NAV', 'OBJECT', 'OL', 'P', 'PRE', 'SCRIPT', 'SECTION', 'STYLE', 'SUMMARY', 'TABLE', 'UL', 'VIDEO',
]);
// The elements whose content the editor reads as blocks, where a kept element may be a block.
const KEPT_BLOCK_PARENTS = new Set(['BODY', 'BLOCKQUOTE', 'LI', 'TD', 'TH', 'DIV']);

let inertDocument: Document | null = null;

/**
 * A document that belongs to no page: elements made in it load nothing and run nothing (the
 * reader's own rendering is read in such a document too).
 */
function inert(): Document {
  inertDocument ??= document.implementation.createHTMLDocument('');
  return inertDocument;
}

/** HTML text as elements of the inert document, in its body. */
function inertBody(html: string): HTMLElement {
  const body = inert().createElement('body');
  body.innerHTML = html;
  return body;
}

// An event handler attribute within a tag. Source holding one is never parsed, not even in the
// inert document: the page's policy reports the refused handler there too.
const EVENT_HANDLER = /<[^>]*\son[a-z]*\s*=/i;

/** What the editor makes of HTML elements, by the parse rules of its schema. */
class HtmlReading {
  private readonly rules: readonly TagParseRule[];
  private readonly openTags = new Map<string, boolean>();

  constructor(schema: Schema) {
    this.rules = ProseMirrorDOMParser.fromSchema(schema).rules.filter((rule): rule is TagParseRule => 'tag' in rule && !!rule.tag);
  }

  /**
   * Whether the editor reads `element` as one of its own nodes or marks (or reads through it,
   * see READ_THROUGH). An element with an event handler is not read: only its source can show
   * what it holds.
   */
  reads(element: Element): boolean {
    if (Array.from(element.attributes).some((attribute) => /^on/i.test(attribute.name))) return false;
    for (const rule of this.rules) {
      let matches = false;
      try {
        matches = element.matches(rule.tag!);
      } catch {
        matches = false;
      }
      if (!matches) continue;
      if (rule.getAttrs && rule.getAttrs(element as HTMLElement) === false) continue;
      return !rule.ignore && !rule.skip;
    }
    return READ_THROUGH.has(element.tagName);
  }

  /** Whether the editor reads the element that an opening tag, as written, makes. */
  readsOpenTag(source: string): boolean {
    let known = this.openTags.get(source);
    if (known === undefined) {
      const element = EVENT_HANDLER.test(source) ? null : inertBody(source).firstElementChild;
      // A tag the page's HTML reader drops in text (a table cell, a body) stays as written too.
      known = element !== null && this.reads(element);
      if (this.openTags.size > 2000) this.openTags.clear();
      this.openTags.set(source, known);
    }
    return known;
  }

  /** Whether every element of a block of HTML is read, and every tag its source names is there. */
  readsBlock(body: HTMLElement, source: string): boolean {
    const elements = Array.from(body.querySelectorAll('*'));
    if (!elements.every((element) => this.reads(element))) return false;
    const present = new Set(elements.map((element) => element.tagName));
    for (const [, name] of source.matchAll(/<\/?([A-Za-z][A-Za-z0-9-]*)/g)) {
      if (!present.has(name.toUpperCase())) return false;
    }
    return true;
  }
}

const readings = new WeakMap<Schema, HtmlReading>();

function readingOf(schema: Schema): HtmlReading {
  let reading = readings.get(schema);
  if (!reading) readings.set(schema, (reading = new HtmlReading(schema)));
  return reading;
}

function escapeAttribute(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** The element that stands for kept HTML between rendering and reading. */
function keptElement(source: string, block: boolean): string {
  const tag = block ? 'div' : 'span';
  return `<${tag} ${KEPT_HTML_ATTRIBUTE}="${escapeAttribute(source)}"></${tag}>`;
}

const OPEN_TAG = /^<([A-Za-z][A-Za-z0-9-]*)/;
const CLOSE_TAG = /^<\/([A-Za-z][A-Za-z0-9-]*)\s*>$/;

/** The name of the tag a piece of inline HTML opens or closes, upper case. */
function tagName(source: string, pattern: RegExp): string | null {
  return pattern.exec(source)?.[1].toUpperCase() ?? null;
}

/**
 * Whether a closing tag within text is kept: as its opening tag was, when that tag is in the same
 * run of text; a closing tag without one is kept, since the page's HTML reader would drop it.
 */
function closeTagKept(tokens: HtmlToken[], index: number, name: string): boolean {
  let depth = 0;
  for (let i = index - 1; i >= 0; i--) {
    const token = tokens[i];
    if (token.type !== 'html_inline') continue;
    if (tagName(token.content, CLOSE_TAG) === name) depth++;
    else if (tagName(token.content, OPEN_TAG) === name) {
      if (depth === 0) return token.meta?.keptHtml ?? true;
      depth--;
    }
  }
  return true;
}

/** A piece of HTML within text: kept as written unless the editor reads the element it is part of. */
function inlineHtml(reading: HtmlReading, tokens: HtmlToken[], index: number): string {
  const token = tokens[index];
  const source = token.content;
  // Comments are kept by keptMarkup.ts; a task item's checkbox is the reader's own.
  if (source.startsWith('<!--') || isTaskCheckbox(source)) return source;
  const closing = tagName(source, CLOSE_TAG);
  let kept: boolean;
  if (closing) kept = closeTagKept(tokens, index, closing);
  else if (tagName(source, OPEN_TAG)) kept = !reading.readsOpenTag(source);
  else kept = true; // a declaration or processing instruction
  token.meta = { ...token.meta, keptHtml: kept };
  return kept ? keptElement(source, false) : source;
}

/** Replaces each outermost element the editor does not read with the element that keeps it. */
function keepElements(reading: HtmlReading, parent: Element): void {
  for (const child of Array.from(parent.children)) {
    if (reading.reads(child)) {
      keepElements(reading, child);
      continue;
    }
    const block = HTML_BLOCK_ELEMENTS.has(child.tagName) && KEPT_BLOCK_PARENTS.has(parent.tagName);
    const holder = inertBody(keptElement(child.outerHTML, block)).firstElementChild!;
    child.replaceWith(holder);
  }
}

/**
 * A block of HTML: as written when the editor reads all of it. Otherwise, when it is part of a
 * body written in HTML (several elements, some of them read as blocks: an imported document),
 * each element the editor does not read is kept as its HTML and the rest is read; else the whole
 * block is kept exactly as written, as is a block with an event handler anywhere in it.
 */
function blockHtml(reading: HtmlReading, source: string): string {
  if (EVENT_HANDLER.test(source)) return keptElement(source.replace(/\n+$/, ''), true);
  const body = inertBody(source);
  if (reading.readsBlock(body, source)) return source;
  const elements = Array.from(body.children);
  const partOfDocument = elements.length > 1 && elements.some((element) => reading.reads(element) && HTML_BLOCK_ELEMENTS.has(element.tagName));
  if (!partOfDocument) return keptElement(source.replace(/\n+$/, ''), true);
  keepElements(reading, body);
  return body.innerHTML;
}

const patched = new WeakSet<object>();

/** Makes a Markdown renderer keep the HTML that the editor of `schema` has no node for. */
export function keepUnreadHtml(md: HtmlRenderer, schema: Schema): void {
  if (patched.has(md)) return;
  patched.add(md);
  const reading = readingOf(schema);
  md.renderer.rules.html_inline = (tokens, index) => inlineHtml(reading, tokens, index);
  md.renderer.rules.html_block = (tokens, index) => blockHtml(reading, tokens[index].content);
}

/** A block of HTML kept as written. Its reading keeps every piece of HTML the editor does not read. */
export const KeptHtmlBlock = keptMarkupNode({
  name: 'keptHtmlBlock',
  inline: false,
  attribute: KEPT_HTML_ATTRIBUTE,
  className: 'kept-html',
  source: (text) => text,
  parse: {
    setup(this: { editor: { schema: Schema } }, md: HtmlRenderer) {
      keepUnreadHtml(md, this.editor.schema);
    },
  },
});

/** A piece of HTML within text kept as written. */
export const KeptHtml = keptMarkupNode({
  name: 'keptHtml',
  inline: true,
  attribute: KEPT_HTML_ATTRIBUTE,
  className: 'kept-html',
  source: (text) => text,
});
