// @vitest-environment jsdom
import { Editor } from '@tiptap/core';
import { undoDepth } from '@tiptap/pm/history';
import type { Transaction } from '@tiptap/pm/state';
import { afterEach, describe, expect, it } from 'vitest';
import { changesBody, isReading, type PieceSizes } from './bodyPieces';
import { editorExtensions, editorMarkdown } from './extensions';
import { finishReading } from './markdownReader';

let editors: Editor[] = [];

// Every piece as small as it can be: two top-level blocks at most.
const TINY: PieceSizes = { longBody: 0, first: 1, next: 1, most: 1 };
const NEVER: PieceSizes = { longBody: Number.MAX_SAFE_INTEGER, first: 1, next: 1, most: 1 };

function load(content: string, pieces: PieceSizes): Editor {
  const editor = new Editor({ extensions: editorExtensions({ linkSuggestions: false, pieces }), content });
  editors.push(editor);
  return editor;
}

afterEach(() => {
  editors.forEach((e) => e.destroy());
  editors = [];
});

async function readingDone(editor: Editor): Promise<void> {
  for (let i = 0; i < 1000 && isReading(editor.state); i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

const STORED = [
  '# Title',
  '中文段落，含有**粗体**和<mark>高亮</mark>。',
  '- one\n- two\n  - nested',
  'between',
  '- loose\n\n- list',
  'between',
  '- [ ] open\n- [x] done',
  '> quoted\n>\n> second',
  '```python\ndef f(x):\n\n    return x  # not a heading\n```',
  '| A | B |\n| --- | --- |\n| 1 | <u>2</u> |\n\nafter',
  '---',
  '<img src="asset://localhost/%2Fdata%2Fa.png" width="320">',
  'line one\\\nline two',
].join('\n\n');

// Bodies whose block structure depends on more than one line: each must read the same in pieces.
const bodies: Array<[string, string]> = [
  ['stored bodies of every kind', STORED],
  ['a list item with a paragraph after a blank line', '- a\n\n  continued\n- b\n\nafter'],
  ['a fence holding blank lines and heading-like lines', '```\nx\n\n# not a heading\n\n- nor a list\n```\n\ntext'],
  ['an unclosed fence', 'before\n\n```\ncode\n\nto the end'],
  ['an HTML block over blank lines', '<div>\n\n*inside*\n\n</div>\n\nafter'],
  ['a formatting tag left open', 'one <u>open\n\ntwo\n\nthree'],
  ['a comment left open', 'one <!-- open\n\ntwo\n\n-->three'],
  ['a table left open', '<table><tr><td>\n\ncell\n\nafter'],
  ['a setext heading', 'Title\n=====\n\npara\nlazy\n---\n\nend'],
  ['a quote with a lazy line', '> quote\ncontinued lazily\n\npara'],
  ['indented code after a heading', '# h\n    code\n\n    more\n\npara'],
  ['a table straight after a paragraph line', 'intro\n| A |\n| --- |\n| 1 |\nnext'],
  ['line ends of another system', '# one\r\n\r\npara\r\nline\r\n\r\n- a\r\n- b\r\n'],
  ['a link reference defined after its use (read at once)', 'see [the site][s]\n\npara\n\n[s]: https://example.com'],
];

describe('a long body read in pieces', () => {
  it.each(bodies)('%s: same document as read at once', async (_name, body) => {
    const whole = load(body, NEVER);
    const pieces = load(body, TINY);
    finishReading(pieces);
    expect(pieces.getJSON()).toEqual(whole.getJSON());
    expect(editorMarkdown(pieces)).toBe(editorMarkdown(whole));
  });

  it('reads the rest after the note shows, without an edit, an undo step or a changed body', async () => {
    const editor = load(STORED, TINY);
    const changes: Transaction[][] = [];
    editor.on('update', ({ transaction, appendedTransactions }) => changes.push([transaction, ...appendedTransactions]));
    expect(isReading(editor.state)).toBe(true);
    expect(editor.state.doc.childCount).toBeLessThan(4);

    await readingDone(editor);
    expect(isReading(editor.state)).toBe(false);
    // The editor keeps an empty paragraph behind the lists read in on the way: no change of the body.
    expect(changes.filter(changesBody)).toEqual([]);
    expect(undoDepth(editor.state)).toBe(0);
    expect(editorMarkdown(editor)).toBe(STORED);
  });

  it('writes out the whole body while the rest is still being read', () => {
    const editor = load(STORED, TINY);
    expect(isReading(editor.state)).toBe(true);
    expect(editorMarkdown(editor)).toBe(STORED);
    expect(isReading(editor.state)).toBe(false);
  });

  // Each edit is made on a fresh editor that has read only the heading of its body: the result
  // is what the same edit makes of the whole document.
  const edits: Array<[string, (e: Editor) => void, string]> = [
    ['typing into the block read', (e) => e.chain().setTextSelection(2).insertContent('X').run(), '# aXa\n\nb\n\nc\n\nd\n\ne'],
    [
      'wrapping the last block read in a quote',
      (e) => e.chain().setTextSelection(2).toggleBlockquote().run(),
      '> # aa\n\nb\n\nc\n\nd\n\ne',
    ],
    [
      'a paragraph added after the last block read',
      (e) => e.chain().setTextSelection(3).splitBlock().insertContent('new').run(),
      '# aa\n\nnew\n\nb\n\nc\n\nd\n\ne',
    ],
    ['the body replaced', (e) => e.commands.setContent('other **body**'), 'other **body**'],
  ];

  it.each(edits)('%s', async (_name, edit, expected) => {
    const editor = load('# aa\n\nb\n\nc\n\nd\n\ne', TINY);
    expect(editor.state.doc.childCount).toBe(1);
    let changed = false;
    editor.on('update', ({ transaction, appendedTransactions }) => (changed ||= changesBody([transaction, ...appendedTransactions])));
    edit(editor);
    expect(changed).toBe(true);
    await readingDone(editor);
    expect(editorMarkdown(editor)).toBe(expected);
    // The edit is undone without the pieces read after it.
    if (!expected.startsWith('other')) {
      editor.commands.undo();
      expect(editorMarkdown(editor)).toBe('# aa\n\nb\n\nc\n\nd\n\ne');
    }
  });

  it('takes in the whole body when everything is selected', () => {
    const editor = load(STORED, TINY);
    editor.commands.selectAll();
    expect(isReading(editor.state)).toBe(false);
    expect(editor.state.selection.from).toBe(0);
    expect(editor.state.selection.to).toBe(editor.state.doc.content.size);
    expect(editorMarkdown(editor)).toBe(STORED);
  });
});
