// @vitest-environment jsdom
import type { Editor } from '@tiptap/core';
import type { Transaction } from '@tiptap/pm/state';
import { describe, expect, it } from 'vitest';
import { mappedRange, type DocumentRange } from './aiWriteContent';
import { editorsForTests } from './testEditors';

const load = editorsForTests();

/** The text of `range` after `edit`, with the range followed through the edit's transactions. */
function followed(body: string, range: DocumentRange, edit: (e: Editor) => void): string | null {
  const editor = load(body);
  let current: DocumentRange | null = range;
  const follow = ({ transaction }: { transaction: Transaction }) => {
    if (transaction.docChanged) current = mappedRange(current, transaction);
  };
  editor.on('transaction', follow);
  edit(editor);
  editor.off('transaction', follow);
  return current === null ? null : editor.state.doc.textBetween(current.from, current.to, ' ');
}

describe('the text an answer was written for, followed through edits', () => {
  // "abc target def": the target is "target", positions 5 to 11.
  const body = 'abc target def';
  const range = { from: 5, to: 11 };
  it.each([
    ['typed before it', (e: Editor) => e.commands.insertContentAt(1, 'new '), 'target'],
    ['typed right before it', (e: Editor) => e.commands.insertContentAt(5, 'X'), 'target'],
    ['typed right after it', (e: Editor) => e.commands.insertContentAt(11, 'Y'), 'target'],
    ['typed inside it', (e: Editor) => e.commands.insertContentAt(8, 'Z'), 'tarZget'],
    ['a paragraph put in before it', (e: Editor) => e.commands.insertContentAt(0, '<p>first</p>'), 'target'],
    ['deleted', (e: Editor) => e.commands.deleteRange({ from: 4, to: 12 }), ''],
  ])('%s', (_name, edit, text) => {
    expect(followed(body, range, edit)).toBe(text);
  });

  it('is forgotten when a new body replaces the document', () => {
    expect(followed(body, range, (e) => e.commands.setContent('other note'))).toBeNull();
  });
});
