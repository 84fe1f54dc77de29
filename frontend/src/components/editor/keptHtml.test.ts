// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { editorMarkdown } from './extensions';
import { editorsForTests } from './testEditors';

const load = editorsForTests();
const loadInPieces = editorsForTests({ pieces: { longBody: 200, first: 120, next: 100, most: 400 } });

describe('HTML the editor has no node for is kept as written', () => {
  const bodies: Array<[string, string]> = [
    ['a superscript', 'E = mc<sup>2</sup>'],
    ['subscripts and keys', 'H<sub>2</sub>O, <kbd>Ctrl</kbd>+<kbd>S</kbd>'],
    ['a styled span around Markdown', 'a <span style="color: red">**red** word</span> here'],
    ['nested unknown tags', '<small><abbr title="x">A</abbr></small>'],
    ['an anchor without address', '<a name="top">锚</a> and a [link](https://example.org)'],
    ['a script address', '<a href="javascript:alert(1)">x</a>'],
    ['a picture with a handler, within text', 'x <img src="p.png" onerror="alert(1)"> y'],
    ['a closing tag without its opening', 'text</sup> more'],
    ['a frame', '<iframe src="https://example.org/embed" width="300"></iframe>'],
    ['a picture with a handler, as a block', '<img src="p.png" onerror="alert(1)">'],
    ['a script block', '<script>alert(1)</script>'],
    ['details of one block', '<details><summary>S</summary>body</details>'],
    ['details around Markdown', '<details>\n<summary>更多</summary>\n\n隐藏的 **内容**\n\n</details>'],
    ['a centred block', '<div align="center">\n<b>居中</b>\n</div>\n\nafter'],
    ['a block in a quote', '> <details><summary>S</summary>x</details>'],
    ['kept HTML in a table cell', '| a | b |\n| --- | --- |\n| x<sup>1</sup> | <kbd>K</kbd> |\n\nafter'],
    ['kept HTML beside kept comments', 'a <!-- c --> <sup>1</sup>\n\n<!-- block -->\n\n<center>x</center>'],
    ['HTML in code stays code', '```html\n<sup>1</sup>\n```\n\n`<kbd>x</kbd>`'],
    ['HTML the editor reads stays read', '<mark>m</mark> <u>u</u>'],
  ];

  it.each(bodies)('%s', (_name, body) => {
    const editor = load(body);
    expect(editorMarkdown(editor)).toBe(body);
    expect(editorMarkdown(load(editorMarkdown(editor)))).toBe(body);
  });

  it('shows kept HTML as read-only text, never as live elements', () => {
    const editor = load('E = mc<sup>2</sup>\n\n<iframe src="https://example.org"></iframe>\n\nx <img src="p.png" onerror="alert(1)">');
    const dom = editor.view.dom;
    expect(dom.querySelectorAll('sup, iframe, img').length).toBe(0);
    expect(Array.from(dom.querySelectorAll('.kept-html'), (e) => [e.textContent, e.getAttribute('contenteditable')])).toEqual([
      ['<sup>', 'false'],
      ['</sup>', 'false'],
      ['<iframe src="https://example.org"></iframe>', 'false'],
      ['<img src="p.png" onerror="alert(1)">', 'false'],
    ]);
  });

  it('reads a body written in HTML, keeping only the elements it has no node for', () => {
    const editor = load('<p>E = mc<sup>2</sup></p><p>second</p><details><summary>S</summary>x</details><p>third</p>');
    const written = editorMarkdown(editor);
    expect(written).toBe('E = mc<sup>2</sup>\n\nsecond\n\n<details><summary>S</summary>x</details>\n\nthird');
    expect(editorMarkdown(load(written))).toBe(written);
  });

  it('writes kept HTML as its source in a table written as HTML', () => {
    const body = '<table><tbody><tr><td colspan="2"><p>x<sup>1</sup> <!-- c --></p></td></tr></tbody></table>';
    const written = editorMarkdown(load(body));
    expect(written).toContain('x<sup>1</sup> <!-- c -->');
    expect(written).not.toContain('kept-markup');
    expect(editorMarkdown(load(written))).toBe(written);
  });

  it('keeps them in a long body read in pieces, through an edit elsewhere', () => {
    const body = Array.from({ length: 40 }, (_, i) => `段 ${i} E = mc<sup>${i}</sup>\n\n<details><summary>${i}</summary>x</details>`).join('\n\n');
    const editor = loadInPieces(body);
    editor.commands.setTextSelection(2);
    editor.commands.insertContent('!');
    expect(editorMarkdown(editor)).toBe(body.replace('段 0', '段! 0'));
  });
});
