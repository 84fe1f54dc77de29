// @vitest-environment jsdom
// Pictures on their way land where they were put, whatever the user does to the note meanwhile.
import { TextSelection } from '@tiptap/pm/state';
import { describe, expect, it } from 'vitest';
import { editorMarkdown } from './extensions';
import { PicturesOnTheWay } from './pictureUploads';
import { editorsForTests } from './testEditors';

const load = editorsForTests();

/** A store answered by the test: `answer` gives it the stored path. */
function heldStore() {
  let answer!: (path: string) => void;
  const stored = new Promise<string>((resolve) => (answer = resolve));
  return { store: () => stored, answer };
}

const picture = (name: string) => `<img src="asset://localhost/${encodeURIComponent(`/p/${name}`)}">`;

describe('pictures on their way', () => {
  it('go in at the place they were put, in their order, past what was typed there and never over the selection', async () => {
    const editor = load('第一段\n\n第二段要选中的句子\n\n第三段');
    const pictures = new PicturesOnTheWay(() => undefined);
    // Put at the end of the first paragraph: "第一段" is 3 characters after its start at 1.
    const at = 4;
    const [a, b] = [heldStore(), heldStore()];
    const arrived = pictures.insert(editor, at, [a.store, b.store], (err) => {
      throw err;
    });
    expect(pictures.size).toBe(2);

    // Meanwhile: typed before the place and at it, then the second paragraph selected.
    editor.commands.insertContentAt(1, '开头：');
    editor.commands.insertContentAt(at + 3, '（续）');
    const second = editor.state.doc.child(1);
    const secondStart = editor.state.doc.child(0).nodeSize + 1;
    editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, secondStart, secondStart + second.content.size)));

    a.answer('/p/a.png');
    b.answer('/p/b.png');
    await arrived;
    expect(pictures.size).toBe(0);
    expect(editorMarkdown(editor)).toBe(`开头：第一段\n\n${picture('a.png')}\n\n${picture('b.png')}\n\n（续）\n\n第二段要选中的句子\n\n第三段`);
    const { from, to } = editor.state.selection;
    expect(editor.state.doc.textBetween(from, to)).toBe('第二段要选中的句子');
  });

  it('are not put in once the edits were dropped', async () => {
    const editor = load('正文');
    const pictures = new PicturesOnTheWay(() => undefined);
    const held = heldStore();
    const arrived = pictures.insert(editor, 3, [held.store], () => undefined);
    pictures.drop();
    held.answer('/p/a.png');
    await arrived;
    expect(editorMarkdown(editor)).toBe('正文');
  });
});
