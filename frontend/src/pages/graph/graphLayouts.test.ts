import { describe, expect, it } from 'vitest';
import { circularLayout, gridLayout, gridShape, RADIAL_UNIT, radialLayout } from './graphLayouts';
import { toNoteGraph, type NoteNode } from './graphModel';
import { library } from './testLibrary';

const viewport = { width: 800, height: 600 };
const centre = { x: 400, y: 300 };

const distance = (node: NoteNode, from = centre) => Math.hypot(node.x - from.x, node.y - from.y);
const round = (v: number) => Math.round(v * 1000) / 1000;

describe('circular layout', () => {
  it.each([
    ['a few notes on half the canvas', 6, 300],
    ['a large library on a circle long enough for its nodes', 2000, (2000 * 24) / (2 * Math.PI)],
  ])('%s', (_name, n, radius) => {
    const { nodes } = toNoteGraph(library(n, []));
    circularLayout(nodes, viewport);
    expect(new Set(nodes.map((node) => round(distance(node))))).toEqual(new Set([round(radius)]));
    expect(nodes[0]).toMatchObject({ x: centre.x + radius, y: centre.y });
  });

  it('puts a single note in the middle', () => {
    const { nodes } = toNoteGraph(library(1, []));
    circularLayout(nodes, viewport);
    expect(nodes[0]).toMatchObject(centre);
  });
});

describe('grid layout', () => {
  it.each([
    [1, { rows: 1, cols: 1 }],
    [2, { rows: 1, cols: 2 }],
    [12, { rows: 3, cols: 4 }],
    [13, { rows: 3, cols: 5 }],
    [10_000, { rows: 87, cols: 115 }],
  ])('%i notes on an 800×600 canvas take %o', (cells, shape) => {
    const result = gridShape(cells, viewport);
    expect(result).toEqual(shape);
    expect(result.rows * result.cols).toBeGreaterThanOrEqual(cells);
  });

  it('puts the most linked notes first and keeps nodes apart', () => {
    const { nodes } = toNoteGraph(library(12, [[5, 6], [5, 7], [6, 7], [5, 8]]));
    gridLayout(nodes, viewport);
    const byPosition = [...nodes].sort((a, b) => a.y - b.y || a.x - b.x).map((n) => n.id);
    expect(byPosition.slice(0, 4)).toEqual(['5', '6', '7', '8']);
    expect(nodes[4]).toMatchObject({ x: 100, y: 100 });
    expect(nodes[5]).toMatchObject({ x: 300, y: 100 });
    const large = toNoteGraph(library(10_000, [])).nodes;
    gridLayout(large, viewport);
    const xs = [...new Set(large.map((n) => n.x))].sort((a, b) => a - b);
    expect(xs[1] - xs[0]).toBeGreaterThanOrEqual(30);
  });
});

describe('radial layout', () => {
  it('rings the notes by link distance from the most recently updated note', () => {
    // 1 → 2 → 4 and 3 → 1 (direction does not matter); 5 is linked to nothing.
    const model = toNoteGraph(library(5, [[1, 2], [2, 4], [3, 1]]));
    radialLayout(model, model.nodes[0], viewport);
    const rings = model.nodes.map((node) => round(distance(node)));
    expect(rings).toEqual([0, RADIAL_UNIT, RADIAL_UNIT, 2 * RADIAL_UNIT, 3 * RADIAL_UNIT]);
  });

  it('makes a crowded ring long enough for its nodes 50 px apart', () => {
    const spokes: [number, number][] = Array.from({ length: 100 }, (_, i) => [1, i + 2]);
    const model = toNoteGraph(library(101, spokes));
    radialLayout(model, model.nodes[0], viewport);
    const ring = model.nodes.slice(1);
    const radius = distance(ring[0]);
    expect(radius).toBeCloseTo((100 * 50) / (2 * Math.PI));
    expect(Math.hypot(ring[1].x - ring[0].x, ring[1].y - ring[0].y)).toBeGreaterThanOrEqual(49.9);
  });
});
