// @vitest-environment jsdom
import { Editor } from '@tiptap/core';
import type { EditorState } from '@tiptap/pm/state';
import type { DecorationSet } from '@tiptap/pm/view';
import { afterEach, describe, expect, it } from 'vitest';
import { editorExtensions, editorMarkdown } from './extensions';
import { cellColumnWidths, trimCodeBlockEnds } from './longDocuments';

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

/** Every decoration the editor's plugins draw, as comparable text. */
function drawn(state: EditorState): string[] {
  const out: string[] = [];
  for (const plugin of state.plugins) {
    const set = plugin.props.decorations?.call(plugin, state) as DecorationSet | null | undefined;
    if (!set || !('find' in set)) continue;
    for (const d of set.find()) {
      const attrs = (d as unknown as { type: { attrs: Record<string, string> } }).type.attrs;
      if (attrs.class?.startsWith('hljs') || attrs['data-wiki-link']) out.push(`${d.from}-${d.to} ${attrs.class} ${attrs['data-wiki-link'] ?? ''}`);
    }
  }
  return out.sort();
}

/** The decorations a fresh editor draws on the same document. */
function drawnFresh(editor: Editor): string[] {
  const fresh = new Editor({ extensions: editorExtensions({ linkSuggestions: false }), content: editor.getJSON() });
  editors.push(fresh);
  return drawn(fresh.state);
}

const BODY = [
  '# Title with [[First]]',
  '```python\ndef f(x):\n    return x * 2  # note\n```',
  'A paragraph linking [[Second]] and [[Third]].',
  '```js\nconst a = "b";\n```',
  '| A | B |\n| --- | --- |\n| [[Cell]] | 2 |',
].join('\n\n');

describe('decorations kept up to date block by block', () => {
  // Each edit runs on a fresh copy of BODY; afterwards the decorations must equal those a
  // fresh editor computes on the resulting document.
  const edits: Array<[string, (e: Editor) => void]> = [
    ['typing in a code block', (e) => e.chain().setTextSelection(findText(e, 'return') + 6).insertContent(' "str" +').run()],
    ['typing a wiki link into a paragraph', (e) => e.chain().setTextSelection(findText(e, 'A paragraph')).insertContent('[[New]] ').run()],
    ['breaking a wiki link', (e) => e.chain().deleteRange({ from: findText(e, '[[Second') + 1, to: findText(e, '[[Second') + 2 }).run()],
    ['a code block turned into a paragraph', (e) => e.chain().setTextSelection(findText(e, 'const a')).toggleCodeBlock().run()],
    ['a paragraph turned into a code block', (e) => e.chain().setTextSelection(findText(e, 'A paragraph')).toggleCodeBlock({ language: 'python' }).run()],
    ['a code block deleted with its neighbours', (e) => e.chain().deleteRange({ from: 1, to: findText(e, 'A paragraph') + 3 }).run()],
    ['the language changed', (e) => e.chain().setTextSelection(findText(e, 'const a')).updateAttributes('codeBlock', { language: 'python' }).run()],
    ['the whole document replaced', (e) => e.commands.setContent('```css\na { color: red }\n```\n\n[[Only]]')],
    ['undo after typing in code', (e) => {
      e.chain().setTextSelection(findText(e, 'return')).insertContent('x = 1; ').run();
      e.commands.undo();
    }],
  ];

  it.each(edits)('%s', (_name, edit) => {
    const editor = load(BODY);
    expect(drawn(editor.state)).toEqual(drawnFresh(editor));
    edit(editor);
    expect(drawn(editor.state)).toEqual(drawnFresh(editor));
  });

  it('highlights every code block and shows every link of the loaded body', () => {
    const shown = drawn(load(BODY).state);
    expect(shown.filter((d) => d.includes('hljs')).length).toBeGreaterThan(4);
    expect(shown.filter((d) => d.includes('wiki-link')).map((d) => d.split(' ').pop())).toEqual(
      expect.arrayContaining(['First', 'Second', 'Third', 'Cell']),
    );
  });
});

function findText(editor: Editor, text: string): number {
  let found = -1;
  editor.state.doc.descendants((node, pos) => {
    if (found >= 0 || !node.isText) return found < 0;
    const at = node.text!.indexOf(text);
    if (at >= 0) found = pos + at;
    return false;
  });
  if (found < 0) throw new Error(`no "${text}" in the document`);
  return found;
}

describe('reading long bodies element by element', () => {
  const html = (body: string) => new DOMParser().parseFromString(`<body>${body}</body>`, 'text/html').body;

  it.each([
    ['a fence end', '<pre><code>a\nb\n</code></pre>', '<pre><code>a\nb</code></pre>'],
    ['only one line feed', '<pre><code>a\n\n</code></pre>', '<pre><code>a\n</code></pre>'],
    ['code that is not last in its pre', '<pre><code>a\n</code>x</pre>', '<pre><code>a\n</code>x</pre>'],
    ['inline code', '<p><code>a\n</code></p>', '<p><code>a\n</code></p>'],
    ['several blocks', '<pre><code>1\n</code></pre><ul><li><pre><code>2\n</code></pre></li></ul>', '<pre><code>1</code></pre><ul><li><pre><code>2</code></pre></li></ul>'],
  ])('trims %s like the stock reader', (_name, body, expected) => {
    const root = html(body);
    trimCodeBlockEnds(root);
    expect(root.innerHTML).toBe(expected);
    expect(html(body).innerHTML.replace(/\n<\/code><\/pre>/g, '</code></pre>')).toBe(expected);
  });

  it.each([
    ['own colwidth', '<table><tr><td colwidth="120,80">x</td></tr></table>', 0, [120, 80]],
    ['colgroup width', '<table><colgroup><col width="50"><col width="70"></colgroup><tr><td>a</td><td>b</td></tr></table>', 1, [70]],
    ['colgroup without width', '<table><colgroup><col><col></colgroup><tr><td>a</td><td>b</td></tr></table>', 0, null],
    ['no colgroup', '<table><tr><td>a</td><td>b</td></tr></table>', 1, null],
  ])('a cell\'s column widths: %s', (_name, body, index, expected) => {
    const cells = html(body).querySelectorAll('td');
    expect(cellColumnWidths(cells[index] as HTMLElement)).toEqual(expected);
  });
});

describe('a long document written in runs', () => {
  // Bodies whose block boundaries include every kind of neighbour: the text of runs of one block
  // each must be the text of one run over the whole document.
  const blocks = [
    '# Heading',
    'A paragraph with **bold**, *italic* and <mark>marked</mark> text.',
    '',
    '- one\n- two',
    '- three',
    '1. first\n2. second',
    '- [ ] task\n- [x] done',
    '> quoted',
    '```python\ndef f():\n    return 1\n```',
    '| A | B |\n| --- | --- |\n| 1 | 2 |',
    '---',
    '<img src="qv-asset://a.png" width="200">',
    '**bold start** of a paragraph',
    ' leading space',
    'line\\\nbreak',
    '## Second heading',
    '[[wiki]] link first',
  ];
  const bodies: Array<[string, string]> = [
    ['every block once', blocks.join('\n\n')],
    ['every block twice, shuffled', [...blocks, ...blocks.slice().reverse()].join('\n\n')],
    ['empty paragraphs at the start', '<p></p><p></p><h1>Title</h1><p>text</p>'],
    ['adjacent lists of one kind', '- a\n\n\n- b\n\ntext\n\n- c'],
  ];

  it.each(bodies)('%s', (_name, body) => {
    const editor = load(body);
    const whole = (editor.storage as unknown as { markdown: { getMarkdown(): string } }).markdown.getMarkdown();
    for (const blocksPerRun of [1, 2, 3]) expect(editorMarkdown(editor, blocksPerRun)).toBe(whole);
  });
});
