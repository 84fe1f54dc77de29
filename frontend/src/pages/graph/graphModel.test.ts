import { describe, expect, it } from 'vitest';
import { nodeColors, nodeDiameter, nodeLabel, toNoteGraph, type GraphPalette } from './graphModel';

const palette: GraphPalette = {
  primary: 'P',
  primaryBg: 'p-bg',
  primaryBorder: 'p-border',
  warning: 'W',
  warningBorder: 'w-border',
  error: 'E',
  errorBorder: 'e-border',
  text: 'T',
};

describe('note nodes', () => {
  it.each([
    [0, 20],
    [1, 26],
    [5, 50],
    [6, 52],
    [40, 52],
  ])('%i links give a diameter of %i', (links, size) => expect(nodeDiameter(links)).toBe(size));

  it.each([
    [{ isDaily: true, isPinned: true, linkCount: 9 }, { fill: 'W', stroke: 'w-border' }],
    [{ isDaily: false, isPinned: true, linkCount: 9 }, { fill: 'E', stroke: 'e-border' }],
    [{ isDaily: false, isPinned: false, linkCount: 4 }, { fill: 'P', stroke: 'p-border' }],
    [{ isDaily: false, isPinned: false, linkCount: 3 }, { fill: 'p-bg', stroke: 'p-border' }],
    [{ isDaily: false, isPinned: false, linkCount: 0 }, { fill: 'p-bg', stroke: 'p-border' }],
  ])('%o is drawn %o', (node, colors) => expect(nodeColors(node, palette)).toEqual(colors));

  it.each([
    ['十个字的标题正好十个', '十个字的标题正好十个'],
    ['十一个字的标题多了一个', '十一个字的标题多了一...'],
    ['An eleven c', 'An eleven ...'],
    ['😀😀😀😀😀😀😀😀😀😀😀', '😀😀😀😀😀😀😀😀😀😀...'],
    ['', ''],
  ])('%s is labelled %s', (title, label) => expect(nodeLabel(title)).toBe(label));
});

describe('the drawing model', () => {
  const data = {
    nodes: [
      { id: 7, title: '最新的一篇很长的笔记标题', is_daily: false, is_pinned: true, tag_count: 2, link_count: 1 },
      { id: 3, title: '较早', is_daily: true, is_pinned: false, tag_count: 0, link_count: 9 },
    ],
    edges: [
      { source: 7, target: 99 },
      { source: 7, target: 3 },
      { source: 3, target: 3 },
    ],
  };

  it('names nodes by note id and edges by position, and leaves out links to unknown notes', () => {
    const { nodes, edges } = toNoteGraph(data);
    expect(nodes.map(({ id, label, isDaily, isPinned, tagCount, linkCount, radius, degree, index }) => ({ id, label, isDaily, isPinned, tagCount, linkCount, radius, degree, index }))).toEqual([
      { id: '7', label: '最新的一篇很长的笔记...', isDaily: false, isPinned: true, tagCount: 2, linkCount: 1, radius: 13, degree: 1, index: 0 },
      { id: '3', label: '较早', isDaily: true, isPinned: false, tagCount: 0, linkCount: 9, radius: 26, degree: 2, index: 1 },
    ]);
    expect(edges.map((e) => [e.id, e.source.id, e.target.id])).toEqual([
      ['edge-1', '7', '3'],
      ['edge-2', '3', '3'],
    ]);
    expect(nodes.every((n) => Number.isNaN(n.x) && Number.isNaN(n.y))).toBe(true);
  });
});
