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
    const tree = new ChargeTree(xs, ys);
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

  it('pushes notes on one spot apart without failing', () => {
    const xs = new Float64Array(50).fill(3);
    const ys = new Float64Array(50).fill(4);
    const tree = new ChargeTree(xs, ys);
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
    new ChargeTree(new Float64Array([5]), new Float64Array([5])).push(0, -30, vx, vy, () => 0);
    expect([vx[0], vy[0]]).toEqual([0, 0]);
  });
});
