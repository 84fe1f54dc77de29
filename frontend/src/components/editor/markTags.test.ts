// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { editorMarkdown } from './extensions';
import { highlightColour } from './markTags';
import { editorsForTests } from './testEditors';

const load = editorsForTests();

describe('highlight colours', () => {
  const colours: Array<[string, string, string | null]> = [
    ['a short hex colour', '#fd6', '#fd6'],
    ['a hex colour with alpha', '#ffd66680', '#ffd66680'],
    ['a colour function', 'rgb(255 214 102 / 50%)', 'rgb(255 214 102 / 50%)'],
    ['a named colour', 'lightblue', 'lightblue'],
    ['declarations after a colour', 'red;position:fixed;inset:0;z-index:99999', null],
    ['a picture address', 'url(/probe.png)', null],
    ['a variable', 'var(--cover)', null],
    ['a nested function', 'rgb(calc(1), 0, 0)', null],
    ['a keyword of every property', 'inherit', null],
    ['a quote', 'red"', null],
    ['nothing', '', null],
  ];

  it.each(colours)('%s', (_name, value, expected) => {
    expect(highlightColour(value)).toBe(expected);
    // Read from a body, the mark carries the colour only when it is one, and so does what is written.
    const editor = load(`<mark data-color="${value.replace(/"/g, '&quot;')}">x</mark>`);
    let read: unknown = 'no mark';
    editor.state.doc.descendants((node) => {
      const mark = node.marks.find((m) => m.type.name === 'highlight');
      if (mark) read = mark.attrs.color;
    });
    expect(read).toBe(expected);
    const written = editorMarkdown(editor);
    if (expected) expect(written).toContain(`data-color="${expected}"`);
    else expect(written).toBe('<mark>x</mark>');
  });

  it('takes a colour from the background of a mark\'s style, and only a colour', () => {
    expect(editorMarkdown(load('<mark style="background-color: #abc; position: fixed">x</mark>'))).toContain('data-color="#abc"');
    expect(editorMarkdown(load('<mark style="background-color: url(/p.png)">x</mark>'))).toBe('<mark>x</mark>');
  });

  it('never draws a colour given by a command that is no colour', () => {
    const editor = load('text');
    editor.chain().selectAll().setHighlight({ color: 'red; position: fixed' }).run();
    expect(editor.view.dom.querySelector('mark')?.getAttribute('style') ?? null).toBeNull();
    expect(editorMarkdown(editor)).toBe('<mark>text</mark>');
  });
});
