// @vitest-environment jsdom
import { Editor } from '@tiptap/core';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BodyReport, LARGE_DOCUMENT } from './bodyReport';
import { editorExtensions, editorMarkdown } from './extensions';

describe('BodyReport of a long body', () => {
  let editor: Editor | null = null;
  afterEach(() => {
    editor?.destroy();
    vi.useRealTimers();
  });

  it('drops a change waiting for its pause, and still gives it to a page that takes the edits back', () => {
    vi.useFakeTimers();
    const body = `${'长'.repeat(LARGE_DOCUMENT)}\n`;
    editor = new Editor({ extensions: editorExtensions({ linkSuggestions: false }), content: body });
    const start = editorMarkdown(editor);
    const delivered: string[] = [];
    const report = new BodyReport(start, (markdown) => delivered.push(markdown));

    editor.commands.insertContentAt(editor.state.doc.content.size - 1, '改');
    expect(report.changed(editor, () => {}), 'waits for a pause').toBe(true);
    report.discard();
    vi.runAllTimers();
    expect(delivered, 'nothing reported once dropped').toEqual([]);

    const taken = report.take(editor);
    expect(taken).not.toBe(start);
    expect(taken.endsWith('改')).toBe(true);
    // Read once: the next take gives the same body without reading the editor again.
    expect(report.take(editor)).toBe(taken);
  });
});
