// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { editorMarkdown } from './extensions';
import { splitFrontMatter } from './keptMarkup';
import { editorsForTests } from './testEditors';

const load = editorsForTests();
// Small pieces, so that a body of a few kilobytes is read the way a long note is.
const loadInPieces = editorsForTests({ pieces: { longBody: 200, first: 120, next: 100, most: 400 } });

const FRONT = '---\ntitle: 周报\ntags: [工作, "a: b"]\n---\n';

describe('front matter and HTML comments load and save back byte for byte', () => {
  const bodies: Array<[string, string]> = [
    ['front matter, a blank line, a heading', `${FRONT}\n# 标题\n\ntext`],
    ['front matter right before a heading', `${FRONT}# 标题`],
    ['front matter and two blank lines before a paragraph', `${FRONT}\n\ntext`],
    ['front matter closed by dots, with spaces after its fences', '--- \nkey: value\n... \n\nbody'],
    ['front matter alone', FRONT],
    ['front matter alone, without a last line end', '---\na: 1\n---'],
    ['front matter with an empty line inside', '---\na: 1\n\nb: 2\n---\n\nbody'],
    ['front matter before a list', `${FRONT}\n- one\n- two`],
    ['a comment between paragraphs', 'before\n\n<!-- 备注：不要删除 -->\n\nafter'],
    ['a comment first and last', '<!-- first -->\n\ntext\n\n<!--last-->'],
    ['a comment of several lines', 'a\n\n<!--\n  line one\n  line two\n-->\n\nb'],
    ['a comment within text', 'text <!-- inline --> more **bold**'],
    ['a comment in a quote', '> quoted\n>\n> <!-- in the quote -->'],
    ['a comment in a list item', '- one <!-- c -->\n- two'],
    ['front matter and comments together', `${FRONT}\n<!-- generated -->\n\n# T\n\nx <!--y--> z`],
    ['a comment in code stays code', '```html\n<!-- not a comment here -->\n```\n\n`<!-- nor here -->`'],
  ];

  it.each(bodies)('%s', (_name, body) => {
    const editor = load(body);
    expect(editorMarkdown(editor)).toBe(body);
    // Loaded again from what was written: the same.
    expect(editorMarkdown(load(editorMarkdown(editor)))).toBe(body);
  });

  it('keeps them through an edit elsewhere, also in a long note read in pieces', () => {
    const paragraphs = Array.from({ length: 60 }, (_, i) => `Paragraph ${i} <!-- note ${i} -->`).join('\n\n');
    const body = `${FRONT}\n${paragraphs}\n\n<!-- end -->`;
    const editor = loadInPieces(body);
    // Written out while the rest is still to be read in: all of it.
    expect(editorMarkdown(editor)).toBe(body);
    editor.commands.insertContentAt(editor.state.doc.content.size, { type: 'paragraph', content: [{ type: 'text', text: 'added' }] });
    expect(editorMarkdown(editor)).toBe(`${body}\n\nadded`);
    for (const blocksPerRun of [1, 2, 3]) expect(editorMarkdown(editor, blocksPerRun)).toBe(`${body}\n\nadded`);
  });

  it('shows them as read-only code-like blocks', () => {
    const editor = load(`${FRONT}\n<!-- block -->\n\ntext <!-- inline -->`);
    const dom = editor.view.dom;
    const front = dom.querySelector('pre.kept-front-matter')!;
    expect(front.textContent).toBe('---\ntitle: 周报\ntags: [工作, "a: b"]\n---');
    expect(front.getAttribute('contenteditable')).toBe('false');
    expect(dom.querySelector('div.kept-comment')!.textContent).toBe('<!-- block -->');
    expect(dom.querySelector('p span.kept-comment')!.textContent).toBe('<!-- inline -->');
  });

  it('lets nothing be put in before the front matter, and lets it be deleted', () => {
    const editor = load(`${FRONT}\ntext`);
    // A key at the start of the note goes into the text after it.
    editor.chain().setTextSelection(0).insertContent('A').run();
    expect(editorMarkdown(editor)).toBe(`${FRONT}\nAtext`);
    editor.commands.undo();
    editor.commands.insertContentAt(0, { type: 'paragraph', content: [{ type: 'text', text: 'before' }] });
    expect(editorMarkdown(editor)).toBe(`${FRONT}\ntext`);
    editor.chain().setNodeSelection(0).deleteSelection().run();
    expect(editorMarkdown(editor)).toBe('text');
  });
});

describe('what counts as front matter', () => {
  it.each([
    ['a rule and a blank line first', '---\n\ntext\n\n---\n\nmore', null],
    ['a rule in the middle', 'text\n\n---\na: 1\n---', null],
    ['no closing fence', '---\na: 1\n\ntext', null],
    ['a closing fence', '---\na: 1\n---\nrest', '---\na: 1\n---\n'],
    ['Windows line ends', '---\r\na: 1\r\n---\r\n\r\nrest', '---\r\na: 1\r\n---\r\n\r\n'],
  ])('%s', (_name, body, frontMatter) => {
    expect(splitFrontMatter(body).frontMatter).toBe(frontMatter);
  });
});
