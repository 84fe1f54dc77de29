// Markup the editor has no way to edit, kept exactly as it was written: a YAML front matter block
// at the start of a body, and HTML comments (and HTML it has no node for, keptHtml.ts). The
// Markdown reader on its own reads a front matter block as a rule and a heading and drops comments
// altogether, so a note saved after it was opened would change or lose them. Both are shown as
// read-only blocks in code type; they can be deleted but not edited.
import { Node } from '@tiptap/core';
import { Fragment, type Node as ProseMirrorNode, type Schema } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';

export const FRONT_MATTER = 'frontMatter';

// A front matter block: "---" on the first line, at least one line of content that is not blank
// (a rule followed by a blank line is a rule), and a closing "---" or "..." line. The blank lines
// after it belong to it, so that the body after it starts where the editor's writer starts.
const FRONT_MATTER_BLOCK = /^---[ \t]*\r?\n(?![ \t]*\r?\n)(?:[^\n]*\n)*?(?:---|\.\.\.)[ \t]*(?:\r?\n|$)(?:[ \t]*\r?\n)*/;

/** A body's front matter block as written (with the blank lines after it), and the rest. */
export function splitFrontMatter(markdown: string): { frontMatter: string | null; rest: string } {
  const match = FRONT_MATTER_BLOCK.exec(markdown);
  if (!match) return { frontMatter: null, rest: markdown };
  return { frontMatter: match[0], rest: markdown.slice(match[0].length) };
}

/** `doc` with the front matter block put in front of it. */
export function withFrontMatter(schema: Schema, doc: ProseMirrorNode, frontMatter: string | null): ProseMirrorNode {
  if (frontMatter === null) return doc;
  return doc.copy(Fragment.from(schema.nodes[FRONT_MATTER].create({ text: frontMatter })).append(doc.content));
}

/** The front matter as shown: its lines without the blank ones after it. */
function shownFrontMatter(text: string): string {
  return text.replace(/\s+$/, '');
}

/**
 * The front matter block at the start of a body. It is made only by the reader (it has no HTML
 * form to be read from) and written back exactly as it was read, with nothing between it and the
 * first block after it but what it holds.
 */
export const FrontMatter = Node.create({
  name: FRONT_MATTER,
  group: 'block',
  atom: true,
  // Never the selection on its own, so a key typed at the start of the note cannot replace it.
  selectable: false,
  draggable: false,

  addAttributes() {
    return { text: { default: '', rendered: false } };
  },

  renderHTML({ node }) {
    return ['pre', { class: 'kept-markup kept-front-matter', 'data-front-matter': '', contenteditable: 'false' }, shownFrontMatter(node.attrs.text as string)];
  },

  addStorage() {
    return {
      markdown: {
        serialize(state: { write(text: string): void }, node: ProseMirrorNode) {
          state.write(node.attrs.text as string);
        },
        parse: {},
      },
    };
  },

  addProseMirrorPlugins() {
    const type = this.type;
    const atStart = (doc: ProseMirrorNode) => doc.firstChild?.type === type;
    return [
      new Plugin({
        key: new PluginKey('frontMatterFirst'),
        // Front matter is front matter only at the start: nothing goes in before it. It may be
        // deleted as a whole.
        filterTransaction: (tr) => {
          if (!tr.docChanged || !atStart(tr.before) || atStart(tr.doc)) return true;
          let kept = false;
          tr.doc.forEach((block) => {
            if (block.type === type) kept = true;
          });
          return !kept;
        },
      }),
    ];
  },
});

// The elements that stand for comments between the reader's rendering and the editor's reading.
const COMMENT_ATTRIBUTE = 'data-html-comment';
// The elements whose comments stand between blocks (for a list item see isBlockComment).
const COMMENT_BLOCK_PARENTS = new Set(['BODY', 'BLOCKQUOTE']);
// The block elements the Markdown reader renders: a list item holding only these is one of
// paragraphs.
const RENDERED_BLOCKS = new Set(['P', 'UL', 'OL', 'PRE', 'BLOCKQUOTE', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'TABLE', 'DIV', 'HR']);

/** Whether a comment stands between blocks rather than within text. */
function isBlockComment(comment: Comment): boolean {
  const parent = comment.parentElement;
  if (!parent) return false;
  if (COMMENT_BLOCK_PARENTS.has(parent.tagName)) return true;
  if (parent.tagName !== 'LI') return false;
  // In a list item of paragraphs (a loose list) a comment of its own line is a block.
  return Array.from(parent.childNodes).every(
    (node) =>
      node === comment ||
      node.nodeType === 8 ||
      (node.nodeType === 3 && !(node as Text).data.trim()) ||
      (node.nodeType === 1 && RENDERED_BLOCKS.has((node as Element).tagName)),
  );
}

/**
 * Replaces each comment in the rendered elements with an element that stands for it, which the
 * editor reads: it reads no comments.
 */
export function commentsToElements(root: HTMLElement): void {
  const document = root.ownerDocument;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_COMMENT);
  const comments: Comment[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) comments.push(node as Comment);
  for (const comment of comments) {
    // Not in code: there a comment is text, and stays so.
    if (comment.parentElement?.closest('pre, code')) continue;
    const element = document.createElement(isBlockComment(comment) ? 'div' : 'span');
    element.setAttribute(COMMENT_ATTRIBUTE, comment.data);
    comment.replaceWith(element);
  }
}

type TextWriter = { text(text: string, escape?: boolean): void; closeBlock(node: ProseMirrorNode): void };

interface KeptMarkupKind {
  name: string;
  inline: boolean;
  /** The attribute of the element that stands for it between rendering and reading. */
  attribute: string;
  /** The class that tells it apart on the page. */
  className: string;
  /** Its source as written, from the text it was read with. */
  source(text: string): string;
  /** What its reading adds to the Markdown reader. */
  parse?: object;
}

/**
 * A read-only node of markup kept as written: shown as its source in code type, as text and never
 * as live markup, and written back exactly.
 */
export function keptMarkupNode(kind: KeptMarkupKind) {
  const { name, inline, attribute, className } = kind;
  const tag = inline ? 'span' : 'div';
  return Node.create({
    name,
    group: inline ? 'inline' : 'block',
    inline,
    atom: true,
    selectable: false,

    addAttributes() {
      return { text: { default: '', rendered: false } };
    },

    parseHTML() {
      return [{ tag: `${tag}[${attribute}]`, getAttrs: (element) => ({ text: (element as HTMLElement).getAttribute(attribute) ?? '' }) }];
    },

    renderHTML({ node }) {
      return [
        tag,
        { class: `kept-markup ${className}${inline ? '' : ` ${className}-block`}`, [attribute]: node.attrs.text, contenteditable: 'false' },
        kind.source(node.attrs.text as string),
      ];
    },

    addStorage() {
      return {
        markdown: {
          serialize(state: TextWriter, node: ProseMirrorNode) {
            // Line by line, so that markup in a quote or a list keeps the quote's marks and the
            // item's indent on each of its lines.
            state.text(kind.source(node.attrs.text as string), false);
            if (!inline) state.closeBlock(node);
          },
          parse: kind.parse ?? {},
        },
      };
    },
  });
}

const comment = (text: string) => `<!--${text}-->`;

/** An HTML comment of its own between blocks. Its reading also turns every comment into an element. */
export const HtmlCommentBlock = keptMarkupNode({
  name: 'htmlCommentBlock',
  inline: false,
  attribute: COMMENT_ATTRIBUTE,
  className: 'kept-comment',
  source: comment,
  parse: { updateDOM: commentsToElements },
});

/** An HTML comment within text. */
export const HtmlComment = keptMarkupNode({
  name: 'htmlComment',
  inline: true,
  attribute: COMMENT_ATTRIBUTE,
  className: 'kept-comment',
  source: comment,
});

/** Decodes the few references an element's attribute text is written with. */
function attributeText(written: string): string {
  return written.replace(/&(amp|quot|lt|gt|nbsp);/g, (_all, name: string) => ({ amp: '&', quot: '"', lt: '<', gt: '>', nbsp: '\u00a0' })[name]!);
}

// Kept markup as an HTML writing of the document gives it (a table that has no Markdown form is
// written as HTML): its element, whose text is the source escaped.
const KEPT_ELEMENT = /<(span|div) class="kept-markup [^"]*" (data-[a-z-]+)="([^"]*)" contenteditable="false">[^<]*<\/\1>/g;

/**
 * `markdown` with each piece of kept markup that was written as its element (inside HTML the
 * writer made) put back as its source, as it is everywhere else.
 */
export function keptMarkupAsSource(markdown: string): string {
  if (!markdown.includes('class="kept-markup ')) return markdown;
  return markdown.replace(KEPT_ELEMENT, (element, _tag, attribute: string, text: string) => {
    const source = attribute === COMMENT_ATTRIBUTE ? comment : attribute === KEPT_HTML_ATTRIBUTE ? (t: string) => t : null;
    return source ? source(attributeText(text)) : element;
  });
}

/** The attribute of the elements that stand for kept HTML (keptHtml.ts). */
export const KEPT_HTML_ATTRIBUTE = 'data-kept-html';
