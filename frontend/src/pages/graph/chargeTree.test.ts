import { describe, expect, it } from 'vitest';
import { ChargeTree } from './chargeTree';

/** The push on note i from every other note, summed one by one, and the sum of their sizes. */
function exact(xs: Float64Array, ys: Float64Array, i: number, strength: number) {
  let fx = 0;
  let fy = 0;
  let scale = 0;
  for (let j = 0; j < xs.length; j++) {
    if (j === i) continue;
    const dx = xs[j] - xs[i];
    const dy = ys[j] - ys[i];
    const l = dx * dx + dy * dy;
    fx += (dx * strength) / l;
    fy += (dy * strength) / l;
    scale += Math.abs(strength) / Math.sqrt(l);
  }
  return [fx, fy, scale];
}

describe('repulsion through the quadtree', () => {
  it.each([
    ['scattered notes', 400, (i: number) => [Math.cos(i * 2.4) * (20 + i * 3), Math.sin(i * 2.4) * (20 + i * 3)]],
    ['a dense cluster and a far group', 300, (i: number) => (i < 200 ? [i % 15, Math.floor(i / 15)] : [5000 + (i % 10) * 40, 3000 + i])],
  ])('comes close to the exact sum for %s', (_name, n, place) => {
    const xs = Float64Array.from({ length: n }, (_, i) => place(i)[0]);
    const ys = Float64Array.from({ length: n }, (_, i) => place(i)[1]);
    const tree = new ChargeTree(n);
    tree.build(xs, ys);
    const vx = new Float64Array(n);
    const vy = new Float64Array(n);
    for (let i = 0; i < n; i++) tree.push(i, -30, vx, vy, () => 1e-7);
    // Where pushes from all sides nearly cancel, the approximation's error is measured against
    // the pushes' sizes rather than their small sum.
    for (let i = 0; i < n; i++) {
      const [fx, fy, scale] = exact(xs, ys, i, -30);
      expect(Math.hypot(vx[i] - fx, vy[i] - fy) / scale, `note ${i}`).toBeLessThan(0.03);
    }
  });

  it('pushes the same when built again for other places as when built afresh', () => {
    const place = (n: number, spread: number) => Float64Array.from({ length: n }, (_, i) => Math.sin(i * 12.9898) * spread);
    const pushes = (tree: ChargeTree, xs: Float64Array) => {
      const vx = new Float64Array(xs.length);
      const vy = new Float64Array(xs.length);
      for (let i = 0; i < xs.length; i++) tree.push(i, -30, vx, vy, () => 1e-7);
      return [Array.from(vx), Array.from(vy)];
    };
    const reused = new ChargeTree(500);
    reused.build(place(500, 5000), place(500, 3000));
    // Fewer notes, far closer together: a deeper tree than the first one.
    const xs = place(300, 40);
    const ys = place(300, 25).reverse();
    const fresh = new ChargeTree(300);
    fresh.build(xs, ys);
    reused.build(xs, ys);
    expect(pushes(reused, xs)).toEqual(pushes(fresh, xs));
  });

  it('pushes notes on one spot apart without failing', () => {
    const xs = new Float64Array(50).fill(3);
    const ys = new Float64Array(50).fill(4);
    const tree = new ChargeTree(50);
    tree.build(xs, ys);
    const vx = new Float64Array(50);
    const vy = new Float64Array(50);
    let seed = 1;
    for (let i = 0; i < 50; i++) tree.push(i, -30, vx, vy, () => ((seed = (seed * 48271) % 2147483647) / 2147483647 - 0.5) * 1e-6);
    for (let i = 0; i < 50; i++) expect(Number.isFinite(vx[i]) && Number.isFinite(vy[i])).toBe(true);
    expect(vx.some((v) => v !== 0)).toBe(true);
  });

  it('leaves a single note alone', () => {
    const vx = new Float64Array(1);
    const vy = new Float64Array(1);
    const tree = new ChargeTree(1);
    tree.build(new Float64Array([5]), new Float64Array([5]));
    tree.push(0, -30, vx, vy, () => 0);
    expect([vx[0], vy[0]]).toEqual([0, 0]);
  });
});
