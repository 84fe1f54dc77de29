// Editors for the tests of this folder: each made with the program's own extensions (no link
// suggestions, which need the backend) and destroyed after its test.
import { Editor } from '@tiptap/core';
import { afterEach } from 'vitest';
import { editorExtensions, type EditorExtensionOptions } from './extensions';

/** A function that loads a body into a new editor, destroyed after the test that made it. */
export function editorsForTests(options: EditorExtensionOptions = {}): (content: string) => Editor {
  let editors: Editor[] = [];
  afterEach(() => {
    editors.forEach((e) => e.destroy());
    editors = [];
  });
  return (content) => {
    const editor = new Editor({ extensions: editorExtensions({ linkSuggestions: false, ...options }), content });
    editors.push(editor);
    return editor;
  };
}
