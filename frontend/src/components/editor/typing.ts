// Printable keys typed into text are put in by the editor itself instead of by the browser. The
// browser's own insertion lays out the page before it changes anything, and the editor then reads
// the change back out of the page: in a long note that was about a fifth of each key press.
import { Extension } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';

/**
 * A printable key goes in as the editor puts in text for other selections: input rules first,
 * else the text. Shortcuts, line ends and composed characters are left to their own handlers.
 */
export const DirectTyping = Extension.create({
  name: 'directTyping',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('directTyping'),
        props: {
          handleKeyPress(view, event) {
            if (!event.charCode || event.ctrlKey || event.metaKey || view.composing) return false;
            const text = String.fromCharCode(event.charCode);
            if (/[\r\n]/.test(text)) return false;
            const { from, to } = view.state.selection;
            const insert = () => view.state.tr.insertText(text).scrollIntoView();
            if (!view.someProp('handleTextInput', (handle) => handle(view, from, to, text, insert))) view.dispatch(insert());
            return true;
          },
        },
      }),
    ];
  },
});
