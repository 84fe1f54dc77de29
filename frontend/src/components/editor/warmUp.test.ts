// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { editorsForTests } from './testEditors';
import { WARM_UP_SAMPLE, warmUpRound } from './warmUp';

describe('warming the editor up while idle', () => {
  const editorFor = editorsForTests();

  it('reads a sample holding every kind of block and mark the editor has', () => {
    const editor = editorFor(WARM_UP_SAMPLE);
    const kinds = new Set<string>();
    editor.state.doc.descendants((node) => {
      kinds.add(node.type.name);
      for (const mark of node.marks) kinds.add(mark.type.name);
    });
    const { nodes, marks } = editor.schema;
    // The document itself, and an image, which would have its file fetched.
    expect([...Object.keys(nodes), ...Object.keys(marks)].filter((k) => !kinds.has(k))).toEqual(['doc', 'imageResize']);
  });

  it('leaves nothing behind on the page', () => {
    const before = document.body.innerHTML;
    warmUpRound(true);
    expect(document.body.innerHTML).toBe(before);
  });
});
