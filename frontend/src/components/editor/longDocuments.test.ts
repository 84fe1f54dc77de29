// @vitest-environment jsdom
import { Editor } from '@tiptap/core';
import type { EditorState } from '@tiptap/pm/state';
import type { DecorationSet } from '@tiptap/pm/view';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { editorExtensions, editorMarkdown } from './extensions';
import type { Node as ProseMirrorNode } from '@tiptap/pm/model';
import { createDocument } from '@tiptap/core';
import { cellColumnWidths } from './cellWidths';
import { highlightCodeBlock, trimCodeBlockEnds } from './codeHighlight';
import { readMarkdownDocument } from './markdownReader';
import { lowlight } from './extensions';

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

describe('code blocks of a long note highlighted after it is shown', () => {
  const BLOCKS = 100;
  const body = Array.from({ length: BLOCKS }, (_, i) => `Paragraph ${i}\n\n\`\`\`python\ndef f${i}(x):\n    return x * ${i}\n\`\`\``).join('\n\n');

  /** How many code blocks carry highlighting, and whether each carries exactly its own. */
  function highlighted(editor: Editor): { blocks: number; exact: boolean } {
    const shown = drawn(editor.state).filter((d) => d.includes('hljs'));
    let blocks = 0;
    let expected: string[] = [];
    editor.state.doc.descendants((node: ProseMirrorNode, pos: number) => {
      if (node.type.name !== 'codeBlock') return true;
      const own = highlightCodeBlock(lowlight, node, pos, null).map((d) => {
        const attrs = (d as unknown as { type: { attrs: Record<string, string> } }).type.attrs;
        return `${d.from}-${d.to} ${attrs.class} `;
      });
      if (own.some((d) => shown.includes(d))) {
        blocks++;
        expected = expected.concat(own);
      }
      return false;
    });
    return { blocks, exact: JSON.stringify(expected.sort()) === JSON.stringify(shown) };
  }

  it('shows the first code blocks highlighted and the rest soon after, each with its own highlighting', async () => {
    const editor = load(body);
    const first = highlighted(editor);
    expect(first.blocks).toBeGreaterThan(0);
    expect(first.blocks).toBeLessThan(BLOCKS);
    expect(first.exact).toBe(true);
    // A step highlights one block where idle moments are only emulated, as here.
    await vi.waitFor(() => expect(highlighted(editor).blocks).toBe(BLOCKS), { timeout: 30_000 });
    expect(highlighted(editor).exact).toBe(true);
    // The steps are no edits: nothing to undo, nothing changed.
    expect(editor.can().undo()).toBe(false);
    expect(editorMarkdown(editor)).toBe(body);
  });

  it('highlights a code block edited before its turn, and keeps it right when its turn comes', async () => {
    const editor = load(body);
    editor.chain().setTextSelection(findText(editor, 'return x * 90') + 6).insertContent('"late" + ').run();
    expect(drawn(editor.state).some((d) => d.includes('hljs-string'))).toBe(true);
    await vi.waitFor(() => expect(highlighted(editor).blocks).toBe(BLOCKS), { timeout: 30_000 });
    expect(highlighted(editor).exact).toBe(true);
  });
});

describe('reading a body in one pass', () => {
  // The stock reader's document: the Markdown rendered as HTML text and that text read again.
  function stockDocument(editor: Editor, body: string): ProseMirrorNode {
    const { parser } = (editor.storage as unknown as { markdown: { parser: { parse(content: string): string } } }).markdown;
    return createDocument(parser.parse(body), editor.schema, editor.options.parseOptions);
  }

  const section = (i: number) =>
    [
      `## 第 ${i} 节 Section ${i}`,
      '今天我们讨论了项目的进展。The quick brown fox jumps over the lazy dog.',
      `- 要点一 point one\n- 要点二 **point two**\n- [链接](https://example.com/${i})`,
      `| 名称 | Value | 备注 |\n| --- | --- | --- |\n| 甲 | ${i} | ok |\n| 乙 | ${i * 2} | <mark>重点</mark> |`,
      '```python\ndef f(x):\n    return x * 2  # 注释\n```',
      '> The quick brown fox',
    ].join('\n\n');

  const bodies: Array<[string, string]> = [
    ['a long mixed note', [0, 1, 2].map(section).join('\n\n')],
    ['task lists, tight, loose and nested', '- [ ] open\n- [x] done\n  - [ ] child\n\n- [x] loose\n\n  with a paragraph'],
    ['lists of every kind', '3. three\n4. four\n   - inner\n     1. deep\n\n- loose\n\n- list'],
    ['pictures inside and between paragraphs', 'before <img src="asset://localhost/a.png" width="20"> after\n\n![alt](asset://localhost/b.png)\n\n<img src="data:image/png;base64,AA">'],
    ['HTML from an import', '<p>first</p>\n<p>second &amp; <strong>bold</strong></p>\n<table><tbody><tr><th colspan="2"><p>wide</p></th></tr><tr><td>a</td><td>b</td></tr></tbody></table>'],
    ['white space and breaks', '  leading  and   inner spaces  \nsoft break\\\nhard break<br>html break\n\n    indented code\n\n```\n\n  blank lines kept\n\n```'],
    ['marks, entities and escapes', '**b *i* b** ~~s~~ `c` <u>u</u> <mark>m</mark> &lt;x&gt; \\[\\[t\\]\\] https://example.com [[wiki]]'],
    ['quotes holding blocks', '> # heading\n>\n> - item\n>\n> ```js\n> x\n> ```'],
    ['line feeds alone between elements', '```\n\n\n```\n\nx<code>\n</code>y <span>\n</span>\n\n<pre>a<b>x</b>\n<b>y</b></pre>'],
    ['an empty body', ''],
  ];

  it.each(bodies)('%s reads as the stock reader reads it', (_name, body) => {
    const editor = load('');
    const read = readMarkdownDocument(editor, body);
    expect(read.toJSON()).toEqual(stockDocument(editor, body).toJSON());
  });

  it('is what the editor reads at creation and on a new body', () => {
    const body = bodies[0][1];
    const editor = load(body);
    expect(editor.state.doc.toJSON()).toEqual(stockDocument(editor, body).toJSON());
    editor.commands.setContent(bodies[6][1]);
    expect(editor.state.doc.toJSON()).toEqual(stockDocument(editor, bodies[6][1]).toJSON());
  });
});

describe('keys typed into text', () => {
  function press(editor: Editor, key: string, init: KeyboardEventInit = {}): boolean {
    const event = new KeyboardEvent('keypress', { key, charCode: key.charCodeAt(0), bubbles: true, cancelable: true, ...init });
    editor.view.dom.dispatchEvent(event);
    return event.defaultPrevented;
  }

  it.each([
    ['plain text', 'ab', 'ab'],
    ['an input rule', '->', '→'],
    ['a bold input rule', '**x**', '**x**'],
  ])('put in by the editor: %s', (_name, keys, stored) => {
    const editor = load('');
    for (const key of keys) expect(press(editor, key)).toBe(true);
    expect(editorMarkdown(editor)).toBe(stored);
  });

  it('replaces the selected text, with its marks', () => {
    const editor = load('**bold** plain');
    editor.commands.setTextSelection({ from: 2, to: 4 });
    press(editor, 'X');
    expect(editorMarkdown(editor)).toBe('**bXd** plain');
  });

  it('leaves shortcuts and line ends to their handlers', () => {
    const editor = load('text');
    expect(press(editor, 'b', { ctrlKey: true })).toBe(false);
    expect(press(editor, '\r')).toBe(false);
    expect(editorMarkdown(editor)).toBe('text');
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

describe('a long document written again after edits', () => {
  // Every run not touched by an edit is taken as it was last written: after each edit the text
  // must still be that of one run over the whole document.
  const section = (i: number) =>
    [`## Part ${i}`, `Text of part ${i} with **bold**.`, `- one ${i}\n- two`, 'between', '- three', '```js\nlet x = 1;\n```', `> quote ${i}`].join('\n\n');
  const whole = (editor: Editor) => (editor.storage as unknown as { markdown: { getMarkdown(): string } }).markdown.getMarkdown();

  it('keeps the stored text through typing, splitting, joining, deleting and lists meeting', () => {
    const editor = load(Array.from({ length: 60 }, (_, i) => section(i)).join('\n\n'));
    expect(editorMarkdown(editor)).toBe(whole(editor));
    const edits: Array<(e: Editor) => void> = [
      (e) => e.chain().setTextSelection(5).insertContent('typed ').run(),
      (e) => e.chain().setTextSelection(Math.floor(e.state.doc.content.size / 2)).splitBlock().run(),
      (e) => e.chain().setTextSelection(Math.floor(e.state.doc.content.size / 3)).joinBackward().run(),
      (e) => {
        // A paragraph between two lists taken out: the lists meet.
        let target: { from: number; to: number } | null = null;
        e.state.doc.forEach((block, offset, index) => {
          const before = e.state.doc.maybeChild(index - 1);
          const after = e.state.doc.maybeChild(index + 1);
          if (!target && index > 100 && block.type.name === 'paragraph' && before?.type.name === 'bulletList' && after?.type.name === 'bulletList')
            target = { from: offset, to: offset + block.nodeSize };
        });
        e.commands.deleteRange(target!);
      },
      (e) => e.commands.deleteRange({ from: 200, to: 900 }),
      (e) => e.commands.insertContentAt(e.state.doc.content.size, '<h2>End</h2><p>last</p>'),
      (e) => e.commands.undo(),
    ];
    for (const edit of edits) {
      edit(editor);
      expect(editorMarkdown(editor)).toBe(whole(editor));
    }
  });
});
