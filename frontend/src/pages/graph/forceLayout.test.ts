import { describe, expect, it } from 'vitest';
import { ForceLayout, type LayoutLinks } from './forceLayout';

const centre = { x: 400, y: 300 };

/** A layout of `n` unplaced notes with links between list positions. */
function layoutOf(n: number, links: [number, number][]) {
  const x = new Float64Array(n).fill(Number.NaN);
  const y = new Float64Array(n).fill(Number.NaN);
  const linkLists: LayoutLinks = { sources: Int32Array.from(links, (l) => l[0]), targets: Int32Array.from(links, (l) => l[1]) };
  return new ForceLayout(x, y, linkLists, centre);
}

const distance = (layout: ForceLayout, a: number, b: number) => Math.hypot(layout.x[a] - layout.x[b], layout.y[a] - layout.y[b]);

describe('force layout', () => {
  it('starts the notes apart around the centre, keeps them there and pulls linked notes together', () => {
    // A link of a note to itself and one to a note that is not there pull on nothing.
    const layout = layoutOf(30, [[0, 1], [1, 1], [2, 3], [4, 30], [-1, 4]]);
    expect(new Set(Array.from(layout.x, (x, i) => `${x},${layout.y[i]}`)).size).toBe(30);
    while (layout.running) layout.tick();
    expect(layout.ticks).toBe(300);
    for (let i = 0; i < 30; i++) expect(Number.isFinite(layout.x[i]) && Number.isFinite(layout.y[i])).toBe(true);
    expect(distance(layout, 0, 1)).toBeGreaterThan(80);
    expect(distance(layout, 0, 1)).toBeLessThan(200);
    // Unlinked notes are pushed further apart than the collision radius keeps them.
    for (let i = 0; i < 30; i++) if (i !== 4) expect(distance(layout, i, 4)).toBeGreaterThan(80);
    const mean = { x: layout.x.reduce((a, b) => a + b) / 30, y: layout.y.reduce((a, b) => a + b) / 30 };
    expect(Math.hypot(mean.x - centre.x, mean.y - centre.y)).toBeLessThan(1);
  });

  it('keeps notes that already have a place and places the others', () => {
    const x = Float64Array.from([10, Number.NaN, 30]);
    const y = Float64Array.from([20, 5, Number.NaN]);
    const layout = new ForceLayout(x, y, { sources: new Int32Array(0), targets: new Int32Array(0) }, centre);
    expect([layout.x[0], layout.y[0]]).toEqual([10, 20]);
    for (let i = 1; i < 3; i++) expect(Number.isFinite(layout.x[i]) && Number.isFinite(layout.y[i])).toBe(true);
  });

  it('repeats itself: the same library gives the same positions', () => {
    const links: [number, number][] = Array.from({ length: 3000 }, (_, i) => [i % 1000, (i * 7919) % 1000]);
    const [one, two] = [layoutOf(1000, links), layoutOf(1000, links)];
    for (let tick = 0; tick < 20; tick++) {
      one.tick();
      two.tick();
    }
    expect(Array.from(two.x)).toEqual(Array.from(one.x));
    expect(Array.from(two.y)).toEqual(Array.from(one.y));
  });

  it('holds a dragged note where it is put and keeps running while it is held', () => {
    const layout = layoutOf(5, [[0, 1]]);
    while (layout.running) layout.tick();
    layout.hold(0, 1000, -50);
    for (let i = 0; i < 400; i++) layout.tick();
    expect(layout.running).toBe(true);
    expect([layout.x[0], layout.y[0]]).toEqual([1000, -50]);
    // Its linked note follows it.
    expect(distance(layout, 0, 1)).toBeLessThan(200);
    layout.release(0);
    while (layout.running) layout.tick();
    expect(layout.running).toBe(false);
    expect(layout.x[0]).not.toBe(1000);
  });
});
