import { describe, expect, it } from 'vitest';
import { layoutOptions, nodeColors, nodeDiameter, nodeLabel, toRendererData, type GraphPalette } from './graphModel';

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

describe('the renderer model', () => {
  const data = {
    nodes: [
      { id: 7, title: '最新', is_daily: false, is_pinned: true, tag_count: 2, link_count: 1 },
      { id: 3, title: '较早', is_daily: true, is_pinned: false, tag_count: 0, link_count: 1 },
    ],
    edges: [{ source: 7, target: 3 }],
  };

  it('names nodes by note id and edges by position', () => {
    expect(toRendererData(data)).toEqual({
      nodes: [
        { id: '7', data: { label: '最新', isDaily: false, isPinned: true, tagCount: 2, linkCount: 1 } },
        { id: '3', data: { label: '较早', isDaily: true, isPinned: false, tagCount: 0, linkCount: 1 } },
      ],
      edges: [{ id: 'edge-0', source: '7', target: '3' }],
    });
  });

  it('centres the radial layout on the most recently updated note', () => {
    expect(layoutOptions('radial', data)).toMatchObject({ type: 'radial', unitRadius: 110, preventOverlap: true, nodeSize: 50, focusNode: '7' });
    expect(layoutOptions('force', data)).toMatchObject({ type: 'd3-force', link: { distance: 110, strength: 0.5 } });
  });
});
