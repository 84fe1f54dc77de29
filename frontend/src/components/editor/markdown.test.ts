// @vitest-environment jsdom
import { Editor } from '@tiptap/core';
import { afterEach, describe, expect, it } from 'vitest';
import { editorExtensions, editorMarkdown } from './extensions';

let editors: Editor[] = [];

function load(content: string): Editor {
  const editor = new Editor({ extensions: editorExtensions({ linkSuggestions: false }), content });
  editors.push(editor);
  return editor;
}

afterEach(() => {
  editors.forEach((e) => e.destroy());
  editors = [];
});

// Bodies in the stored form: each loads into the editor and is written back byte for byte.
const goldenBodies: Array<[string, string]> = [
  ['headings and paragraphs', '# One\n\n## Two\n\n###### Six\n\nA paragraph.\n\nAnother one.'],
  ['marks', '**bold** *italic* ~~struck~~ `code` and <mark>marked</mark> and <u>under</u>'],
  ['nested marks', '**bold *both* bold** **<u>under bold</u>**'],
  ['escaped brackets of a typed wiki link', 'See \\[\\[Project plan\\]\\] and \\[1\\]'],
  ['escaped specials', 'a \\* b \\_c\\_ 1. # x \\` y \\\\ z\n\n\\# at start\n\n1\\. at start'],
  ['angle brackets as entities', 'a &lt;b&gt; c &lt;script&gt;'],
  ['tight bullet list', '- one\n- two\n- three'],
  ['tight ordered list with its start', '3. three\n4. four'],
  ['nested list', '- outer\n  - inner\n  - inner two\n- outer two'],
  ['loose list stays loose', '- one\n\n- two'],
  ['task list', '- [ ] open\n- [x] done\n- [ ] with **bold**'],
  ['nested task list', '- [ ] parent\n  - [x] child'],
  ['block quote', '> quoted\n>\n> second'],
  ['horizontal rule', 'above\n\n---\n\nbelow'],
  ['code fence with language', '```typescript\nconst a: number = 1;\n  indented();\n```'],
  ['code fence without language', '```\nplain\n```'],
  ['pipe table', '| Name | Age |\n| --- | --- |\n| Ann | 3 |\n| **Bo** | `x` |\n'],
  ['pipe table between paragraphs', 'before\n\n| A |\n| --- |\n| 1 |\n\nafter'],
  ['pipe table with an empty cell', '| A | B |\n| --- | --- |\n| 1 |  |\n'],
  ['links', '[text](https://example.com) and [titled](https://example.com/a "Title") and <https://example.com/b>'],
  ['hard break', 'line one\\\nline two'],
  ['image with its stored attributes', '<img src="asset://localhost/%2Fdata%2Fa.png" width="320" containerstyle="width: 320px;" wrapperstyle="display: flex; justify-content: center;">'],
  ['plain image', '<img src="asset://localhost/%2Fdata%2Fb.png">'],
  ['Chinese text', '# 标题\n\n中文段落，含有**粗体**和<mark>高亮</mark>。'],
];

describe('stored bodies load and save back unchanged', () => {
  it.each(goldenBodies)('%s', (_name, body) => {
    expect(editorMarkdown(load(body))).toBe(body);
  });

  it('a table with a merged cell is written as HTML and reads back as the same table', () => {
    const html =
      '<table><tbody><tr><th colspan="2"><p>wide</p></th></tr><tr><td><p>a</p></td><td><p>b</p></td></tr></tbody></table>';
    const stored = editorMarkdown(load(html));
    expect(stored).toMatch(/^<table/);
    expect(stored).toContain('colspan="2"');
    expect(editorMarkdown(load(stored))).toBe(stored);
  });

  it('a table with a header cell in its body is written as HTML', () => {
    const html = '<table><tbody><tr><th><p>h</p></th></tr><tr><th><p>x</p></th></tr></tbody></table>';
    const stored = editorMarkdown(load(html));
    expect(stored).toMatch(/^<table/);
    expect(editorMarkdown(load(stored))).toBe(stored);
  });
});

describe('other bodies', () => {
  const cases: Array<[string, string, string]> = [
    ['HTML paragraphs from an import', '<p>first</p><p>second &amp; <strong>bold</strong></p>', 'first\n\nsecond & **bold**'],
    ['a data-URL picture is read as a picture', 'before\n\n![dot](data:image/png;base64,AAAA)\n\nafter', 'before\n\n<img src="data:image/png;base64,AAAA" alt="dot">\n\nafter'],
    ['a data URL of an image type beyond four is a picture too', '![v](data:image/svg+xml;base64,PHN2Zy8+)', '<img src="data:image/svg+xml;base64,PHN2Zy8+" alt="v">'],
    ['a data URL of no image type is no picture and stays as written', 'before\n\n<img src="data:text/html;base64,AAAA">\n\nafter', 'before\n\n<img src="data:text/html;base64,AAAA">\n\nafter'],
    ['a Markdown picture becomes a picture block', '![alt](asset://localhost/%2Fx.png)', '<img src="asset://localhost/%2Fx.png" alt="alt">'],
    ['a bare URL becomes a link', 'go to https://example.com now', 'go to <https://example.com> now'],
    ['a single line break is no hard break', 'one\ntwo', 'one two'],
  ];
  it.each(cases)('%s', (_name, body, expected) => {
    expect(editorMarkdown(load(body))).toBe(expected);
  });

  it('alignment is shown while editing but has no stored form', () => {
    const editor = load('text');
    editor.chain().selectAll().setTextAlign('center').run();
    expect(editor.getHTML()).toContain('text-align: center');
    expect(editorMarkdown(editor)).toBe('text');
  });
});

describe('typed formatting saves as the stored form', () => {
  const cases: Array<[string, (e: Editor) => void, string]> = [
    ['bold', (e) => e.chain().insertContent('x').selectAll().toggleBold().run(), '**x**'],
    ['highlight', (e) => e.chain().insertContent('x').selectAll().toggleHighlight().run(), '<mark>x</mark>'],
    ['underline', (e) => e.chain().insertContent('x').selectAll().toggleUnderline().run(), '<u>x</u>'],
    ['heading 2', (e) => e.chain().insertContent('x').toggleHeading({ level: 2 }).run(), '## x'],
    ['task list', (e) => e.chain().insertContent('x').toggleTaskList().run(), '- [ ] x'],
    ['ordered list', (e) => e.chain().insertContent('x').toggleOrderedList().run(), '1. x'],
    ['code block', (e) => e.chain().insertContent('x').toggleCodeBlock().run(), '```\nx\n```'],
    ['3 × 3 table with a header row', (e) => e.chain().insertTable({ rows: 3, cols: 3, withHeaderRow: true }).run(), '|  |  |  |\n| --- | --- | --- |\n|  |  |  |\n|  |  |  |'],
    ['a wiki link typed as text', (e) => e.chain().insertContent({ type: 'text', text: '[[Plan]]' }).run(), '\\[\\[Plan\\]\\]'],
    ['a picture', (e) => e.chain().insertImage({ src: 'asset://localhost/%2Fp.png' }).run(), '<img src="asset://localhost/%2Fp.png">'],
  ];
  it.each(cases)('%s', (_name, act, expected) => {
    const editor = load('');
    act(editor);
    expect(editorMarkdown(editor).trim()).toBe(expected);
  });

  it('keeps highlights of two colours and none apart, one after another', () => {
    const editor = load('');
    editor.chain().insertContent('abc')
      .setTextSelection({ from: 1, to: 2 }).toggleHighlight({ color: '#fde68a' })
      .setTextSelection({ from: 2, to: 3 }).toggleHighlight({ color: '#bfdbfe' })
      .setTextSelection({ from: 3, to: 4 }).toggleHighlight().run();
    const written = editorMarkdown(editor).trim();
    expect(written).toMatch(/^<mark data-color="#fde68a" style="[^"]+">a<\/mark><mark data-color="#bfdbfe" style="[^"]+">b<\/mark><mark>c<\/mark>$/);
    expect(editorMarkdown(load(written)).trim()).toBe(written);
  });
});
