// @vitest-environment jsdom
import { Editor } from '@tiptap/core';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { editorExtensions, editorMarkdown } from './extensions';
import { editorsForTests } from './testEditors';
import {
  Markdown,
  MARKDOWN_LIBRARY_VERSION,
  markdownBlockParser,
  renderMarkdownElements,
  setUpWithoutReading,
  stockMarkdownWriter,
} from './markdownLibrary';

const load = editorsForTests();

describe('the Markdown library behind the adapter', () => {
  it('is the version the adapter was written for', () => {
    // The package exports no manifest: it is found beside its entry point.
    const entry = createRequire(import.meta.url).resolve('tiptap-markdown');
    const manifest = path.join(path.dirname(entry), '..', 'package.json');
    const { name, version } = JSON.parse(readFileSync(manifest, 'utf8')) as { name: string; version: string };
    expect(name).toBe('tiptap-markdown');
    expect(version).toBe(MARKDOWN_LIBRARY_VERSION);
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
