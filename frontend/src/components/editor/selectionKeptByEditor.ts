// React's look for the selection before each redraw, answered without a walk of the document.
// Without it every redraw while the editor has the focus (saves included) cost 60-100 ms in a
// long note.
import { Extension } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';

/**
 * Before each redraw of the page React notes where the selection is in the focused element, to
 * put it back should the redraw move the focus. In an editable element it works that out by
 * walking every node of it, counting characters: 60-100 ms in a long note, on every redraw while
 * the editor has the focus, saves included. It takes an element's own `selectionStart` instead
 * when the element has one, as a text field does. The editor keeps its selection itself and puts
 * it back when it gets the focus again, so its element answers with an empty one and ignores what
 * is set there.
 */
export const SelectionKeptByEditor = Extension.create({
  name: 'selectionKeptByEditor',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('selectionKeptByEditor'),
        view: (view) => {
          const none = { get: () => 0, set: () => {}, configurable: true };
          Object.defineProperties(view.dom, {
            selectionStart: none,
            selectionEnd: none,
            value: { get: () => '', set: () => {}, configurable: true },
          });
          return {};
        },
      }),
    ];
  },
});
