import { Extension } from '@tiptap/core';

/**
 * Task lists are written tight like the other lists (no blank line between items) unless they
 * were read as loose lists, whose items hold paragraphs.
 */
export const TightTaskLists = Extension.create({
  name: 'tightTaskLists',
  addGlobalAttributes() {
    return [
      {
        types: ['taskList'],
        attributes: {
          tight: {
            default: true,
            parseHTML: (element: HTMLElement) => element.getAttribute('data-tight') === 'true' || !element.querySelector('p'),
            renderHTML: (attributes: Record<string, unknown>) => ({ 'data-tight': attributes.tight ? 'true' : null }),
          },
        },
      },
    ];
  },
});
