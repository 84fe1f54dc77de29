// @vitest-environment jsdom
import { Editor } from '@tiptap/core';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { editorExtensions, editorMarkdown, lowlight } from './extensions';
import { editorsForTests } from './testEditors';
import CodeBlockLowlight from '@tiptap/extension-code-block-lowlight';
import {
  CODE_BLOCK_LIBRARY_VERSION,
  fixedMarkdownWriter,
  isStockHighlighter,
  isTaskCheckbox,
  TASK_LIST_PLUGIN_VERSION,
  Markdown,
  MARKDOWN_LIBRARY_VERSION,
  markdownBlockParser,
  renderMarkdownElements,
  setUpWithoutReading,
  stockMarkdownWriter,
} from './markdownLibrary';

const load = editorsForTests();

/** The installed version of a package, whose manifest is found beside its entry point. */
function installedVersion(packageName: string): string {
  let folder = path.dirname(createRequire(import.meta.url).resolve(packageName));
  for (;;) {
    try {
      const { name, version } = JSON.parse(readFileSync(path.join(folder, 'package.json'), 'utf8')) as { name: string; version: string };
      if (name === packageName) return version;
    } catch {
      // not here: one folder up
    }
    folder = path.dirname(folder);
  }
}

describe('the libraries behind the adapter', () => {
  it('are the versions the adapter was written for', () => {
    expect(installedVersion('tiptap-markdown')).toBe(MARKDOWN_LIBRARY_VERSION);
    expect(installedVersion('@tiptap/extension-code-block-lowlight')).toBe(CODE_BLOCK_LIBRARY_VERSION);
    expect(installedVersion('markdown-it-task-lists')).toBe(TASK_LIST_PLUGIN_VERSION);
  });

  it('tells the checkboxes the reader makes for task items', () => {
    const md = markdownBlockParser(load('')) as unknown as { render(text: string): string };
    const written = md.render('- [ ] open\n- [x] done').match(/<input[^>]*>/g) ?? [];
    expect(written).toHaveLength(2);
    expect(written.every(isTaskCheckbox)).toBe(true);
    expect(isTaskCheckbox('<input type="checkbox">')).toBe(false);
  });

  it('tells the code block extension\'s own highlighting plugin, which the editor replaces', () => {
    const stock = new Editor({ extensions: [...editorExtensions({ linkSuggestions: false }).filter((e) => e.name !== 'codeBlock'), CodeBlockLowlight.configure({ lowlight })] });
    const ours = load('');
    try {
      expect(stock.state.plugins.filter(isStockHighlighter)).toHaveLength(1);
      expect(ours.state.plugins.filter(isStockHighlighter)).toHaveLength(0);
    } finally {
      stock.destroy();
    }
  });

  it('gathers the stock writer\'s node and mark writers anew on each read, and once for the fixed writer', () => {
    const editor = load('**b** <mark>m</mark>\n\n```js\nx\n```');
    const stock = stockMarkdownWriter(editor);
    expect(stock.nodes).not.toBe(stock.nodes);
    expect(stock.marks).not.toBe(stock.marks);
    const fixed = fixedMarkdownWriter(editor) as unknown as { nodes: object; marks: object };
    expect(fixed.nodes).toBe(fixed.nodes);
    expect(fixed).toBe(fixedMarkdownWriter(editor));
    expect(fixedMarkdownWriter(editor).serialize(editor.state.doc)).toBe(stock.serialize(editor.state.doc));
  });

  it('hands over the rendered elements at the reader\'s last step, and writes out nothing then', () => {
    const editor = load('');
    const taken: string[] = [];
    renderMarkdownElements(editor, '# Title\n\ntext *x*', (root) => {
      taken.push(root.innerHTML);
      // Not the page's own document: nothing in it loads or runs.
      expect(root.ownerDocument).not.toBe(document);
      root.replaceChildren();
    });
    expect(taken).toEqual(['<h1>Title</h1><p>text <em>x</em></p>']);
    // The reader is left as it was.
    const stock = (editor.storage as unknown as { markdown: { parser: { parse(md: string): string } } }).markdown.parser;
    expect(stock.parse('*a*')).toBe('<p><em>a</em></p>');
  });

  it('gives the markdown-it block parser with the set-up of every extension', () => {
    const tokens: Array<{ type: string }> = [];
    markdownBlockParser(load('')).block.parse('# a\n\n```js\nx\n```\n', markdownBlockParser(load('')), {}, tokens as never[]);
    expect(tokens.map((t) => t.type)).toEqual(['heading_open', 'inline', 'heading_close', 'fence']);
  });

  it('gives the stock writer, with the writers of every extension gathered in it', () => {
    const editor = load('**b** <mark>m</mark>');
    const writer = stockMarkdownWriter(editor);
    expect(Object.keys(writer.nodes)).toEqual(expect.arrayContaining(['paragraph', 'codeBlock', 'imageResize']));
    expect(Object.keys(writer.marks)).toEqual(expect.arrayContaining(['bold', 'highlight']));
    expect(writer.serialize(editor.state.doc)).toBe(editorMarkdown(editor));
  });

  it('sets up an editor without reading its content, which comes back as the text it was created with', () => {
    const seen: unknown[] = [];
    const Watched = Markdown.extend({
      onBeforeCreate(event) {
        const options = this.editor.options as { content: unknown; initialContent?: unknown };
        const content = setUpWithoutReading(options, () => {
          seen.push(options.content);
          this.parent?.(event);
        });
        seen.push(content, options.initialContent);
        options.content = '<p>read by us</p>';
      },
    });
    const editor = new Editor({ extensions: editorExtensions({ linkSuggestions: false }).filter((e) => e.name !== 'markdown').concat(Watched), content: '# body' });
    try {
      expect(seen).toEqual(['', '# body', '# body']);
      expect(editor.getText()).toBe('read by us');
    } finally {
      editor.destroy();
    }
  });
});
