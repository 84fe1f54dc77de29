import { describe, expect, it } from 'vitest';
import { ForceLayout } from './forceLayout';
import { toNoteGraph } from './graphModel';
import { library } from './testLibrary';

const centre = { x: 400, y: 300 };

describe('force layout', () => {
  it('starts the notes apart around the centre, keeps them there and pulls linked notes together', () => {
    const model = toNoteGraph(library(30, [[1, 2], [2, 2], [3, 4]]));
    const layout = new ForceLayout(model.nodes, model.edges, centre);
    expect(new Set(model.nodes.map((n) => `${n.x},${n.y}`)).size).toBe(30);
    while (layout.running) layout.tick();
    expect(layout.ticks).toBe(300);
    for (const node of model.nodes) expect(Number.isFinite(node.x) && Number.isFinite(node.y)).toBe(true);
    const [one, two, , , lone] = model.nodes;
    const linked = Math.hypot(one.x - two.x, one.y - two.y);
    expect(linked).toBeGreaterThan(80);
    expect(linked).toBeLessThan(200);
    // Unlinked notes are pushed further apart than the collision radius keeps them.
    for (const other of model.nodes) if (other !== lone) expect(Math.hypot(other.x - lone.x, other.y - lone.y)).toBeGreaterThan(80);
    const mean = model.nodes.reduce((sum, n) => ({ x: sum.x + n.x / 30, y: sum.y + n.y / 30 }), { x: 0, y: 0 });
    expect(Math.hypot(mean.x - centre.x, mean.y - centre.y)).toBeLessThan(1);
  });

  it('gives the same positions whether a tick runs in one go or in slices over many frames', () => {
    const links: [number, number][] = Array.from({ length: 3000 }, (_, i) => [1 + (i % 1000), 1 + ((i * 7919) % 1000)]);
    const whole = toNoteGraph(library(1000, links));
    const sliced = toNoteGraph(library(1000, links));
    const inOneGo = new ForceLayout(whole.nodes, whole.edges, centre);
    const inSlices = new ForceLayout(sliced.nodes, sliced.edges, centre);
    // A clock that moves on a millisecond at each look: a slice or two per step.
    let clock = 0;
    const slowClock = () => clock++;
    let steps = 0;
    for (let tick = 0; tick < 3; tick++) {
      inOneGo.tick();
      while (inSlices.ticks === tick) {
        const before = sliced.nodes.map((n) => n.x);
        const done = inSlices.step(2, slowClock);
        steps++;
        // Positions move only when a whole tick is done.
        if (!done) expect(sliced.nodes.map((n) => n.x)).toEqual(before);
      }
    }
    expect(steps).toBeGreaterThan(10);
    expect(sliced.nodes.map((n) => [n.x, n.y])).toEqual(whole.nodes.map((n) => [n.x, n.y]));
  });

  it('holds a dragged note where it is put and keeps running while it is held', () => {
    const model = toNoteGraph(library(5, [[1, 2]]));
    const layout = new ForceLayout(model.nodes, model.edges, centre);
    while (layout.running) layout.tick();
    const [held] = model.nodes;
    held.fx = 1000;
    held.fy = -50;
    layout.alphaTarget = 0.3;
    for (let i = 0; i < 400; i++) layout.tick();
    expect(layout.running).toBe(true);
    expect(held).toMatchObject({ x: 1000, y: -50 });
    held.fx = null;
    held.fy = null;
    layout.alphaTarget = 0;
    while (layout.running) layout.tick();
    expect(layout.running).toBe(false);
  });
});
