import { describe, expect, it } from 'vitest';
import { drawingBounds, edgeAt, fitTransform, nodeAt, zoomAround, type FitMode } from './graphView';
import type { NoteEdge, NoteNode } from './graphModel';

function node(id: string, x: number, y: number, radius = 10): NoteNode {
  return { id, label: id, isDaily: false, isPinned: false, tagCount: 0, linkCount: 0, radius, degree: 0, index: 0, x, y };
}

describe('fitting the drawing into the canvas', () => {
  const viewport = { width: 800, height: 600 };
  const identity = { k: 1, x: 0, y: 0 };
  // Padding of 16 px on each side: 768 × 568 to fit into.
  it.each<[string, { minX: number; minY: number; maxX: number; maxY: number }, FitMode, { k: number; x: number; y: number }]>([
    ['a small drawing is only centred', { minX: 0, minY: 0, maxX: 100, maxY: 50 }, 'auto', { k: 1, x: 350, y: 275 }],
    ['one too wide but not too high is only centred', { minX: 0, minY: 0, maxX: 2000, maxY: 100 }, 'auto', { k: 1, x: -600, y: 250 }],
    ['one larger in both is scaled down', { minX: -1000, minY: -1000, maxX: 1000, maxY: 1000 }, 'auto', { k: 0.284, x: 400, y: 300 }],
    ['fit-to-view enlarges a small drawing, at most twice', { minX: 0, minY: 0, maxX: 100, maxY: 50 }, 'view', { k: 2, x: 300, y: 250 }],
    ['fit-to-view shrinks a wide one', { minX: 0, minY: 0, maxX: 1536, maxY: 100 }, 'view', { k: 0.5, x: 16, y: 275 }],
    ['centring keeps the scale', { minX: 100, minY: 100, maxX: 3000, maxY: 3000 }, 'center', { k: 1, x: -1150, y: -1250 }],
  ])('%s', (_name, bounds, mode, expected) => {
    const result = fitTransform(bounds, viewport, identity, mode);
    expect(result.k).toBeCloseTo(expected.k, 3);
    expect(result.x).toBeCloseTo(expected.x, 0);
    expect(result.y).toBeCloseTo(expected.y, 0);
  });

  it('bounds the nodes with room for their labels and skips unplaced ones', () => {
    expect(drawingBounds([node('a', 0, 0), node('b', 100, 50, 26), node('c', Number.NaN, Number.NaN)])).toEqual({ minX: -10, minY: -10, maxX: 126, maxY: 95 });
    expect(drawingBounds([node('c', Number.NaN, 0)])).toBeNull();
  });

  it('zooms around the pointer', () => {
    const view = zoomAround({ k: 1, x: 10, y: 20 }, 100, 100, 2);
    expect(view).toEqual({ k: 2, x: -80, y: -60 });
    // The drawing point under the pointer stays there: (100 - 10) / 1 = (100 - -80) / 2.
    expect(zoomAround(view, 0, 0, 1e9).k).toBe(5);
  });
});

describe('finding what the pointer is over', () => {
  const nodes = [node('a', 0, 0), node('b', 15, 0), node('far', 1000, -1000, 26), node('corner', 63, 63), node('unplaced', Number.NaN, Number.NaN)];

  it.each([
    [0, 0, 'a'],
    [6, 0, 'a'],
    [9, 0, 'b'],
    [24, 0, 'b'],
    [26, 0, null],
    [0, 11, null],
    [1020, -1000, 'far'],
    [66, 66, 'corner'],
    [55, 58, 'corner'],
    [500, 500, null],
  ])('at (%i, %i): %s', (x, y, expected) => {
    expect(nodeAt(nodes, x, y, (n) => n.radius)?.id ?? null).toBe(expected);
  });

  it('hits small nodes within the hit radius it is given', () => {
    expect(nodeAt(nodes, 0, 35, (n) => Math.max(n.radius, 40))?.id).toBe('a');
  });

  it('finds the nearest edge within the tolerance', () => {
    const [a, b, far] = nodes;
    const edges: NoteEdge[] = [
      { id: 'edge-0', source: a, target: far },
      { id: 'edge-1', source: a, target: b },
      { id: 'edge-2', source: b, target: b },
    ];
    expect(edgeAt(edges, 7, 2, 3)?.id).toBe('edge-1');
    expect(edgeAt(edges, 500, -503, 4)?.id).toBe('edge-0');
    expect(edgeAt(edges, 500, -520, 4)).toBeNull();
  });
});
