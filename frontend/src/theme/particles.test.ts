import { describe, expect, it } from 'vitest';
import { createParticles, particleAlpha, particleCount } from './particles';

describe('particles', () => {
  it.each([
    { w: 1200, h: 800, n: 53 },
    { w: 900, h: 600, n: 30 },
    { w: 100, h: 100, n: 0 },
  ])('a $w × $h window has $n particles', ({ w, h, n }) => {
    expect(particleCount(w, h)).toBe(n);
    expect(createParticles(w, h)).toHaveLength(n);
  });

  it('sizes, speeds and twinkle stay within their ranges', () => {
    const [low] = createParticles(300, 60, () => 0);
    const [high] = createParticles(300, 60, () => 0.999999);
    expect(low).toMatchObject({ radius: 0.4, speed: 0.3, phase: 0 });
    expect(high.radius).toBeCloseTo(1.6, 5);
    expect(high.speed).toBeCloseTo(0.8, 5);
    for (const t of [0, 500, 1000, 5000]) {
      expect(particleAlpha(low, t)).toBeGreaterThanOrEqual(0.2);
      expect(particleAlpha(low, t)).toBeLessThanOrEqual(0.7);
    }
  });
});
