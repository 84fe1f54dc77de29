// Ctrl+Home and Ctrl+End (with Shift, the selection stretched there) moved by the editor itself.
// The browser's own move knows only what it has laid out: in a long note the last block is not
// laid out until it comes near the view (blockWindow.ts, editor.css), so the caret landed at the
// start of the last paragraph instead of at its end, and a body still being read in a piece at a
// time (bodyPieces.ts) has its end not yet in the document at all.
import { Extension } from '@tiptap/core';
import { Selection, TextSelection } from '@tiptap/pm/state';
import { finishReading } from './markdownReader';

export const DocumentEnds = Extension.create({
  name: 'documentEnds',
  addKeyboardShortcuts() {
    const move = (toEnd: boolean, stretch: boolean) => () => {
      const editor = this.editor;
      if (toEnd) finishReading(editor);
      const { state, view } = editor;
      const end = toEnd ? Selection.atEnd(state.doc) : Selection.atStart(state.doc);
      const selection = stretch ? TextSelection.between(state.selection.$anchor, end.$head) : end;
      view.dispatch(state.tr.setSelection(selection).scrollIntoView());
      return true;
    };
    return {
      'Mod-Home': move(false, false),
      'Mod-End': move(true, false),
      'Shift-Mod-Home': move(false, true),
      'Shift-Mod-End': move(true, true),
    };
  },
});
