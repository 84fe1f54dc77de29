export interface Particle {
  x: number;
  y: number;
  radius: number;
  speed: number;
  phase: number;
}

/** One particle per 18000 square pixels of the window. */
export function particleCount(width: number, height: number): number {
  return Math.floor((width * height) / 18000);
}

export function createParticles(width: number, height: number, random: () => number = Math.random): Particle[] {
  return Array.from({ length: particleCount(width, height) }, () => ({
    x: random() * width,
    y: random() * height,
    radius: 0.4 + 1.2 * random(),
    speed: 0.3 + 0.5 * random(),
    phase: 2 * Math.PI * random(),
  }));
}

/** Opacity of a particle at time t (milliseconds): a slow twinkle between 0.2 and 0.7. */
export function particleAlpha(p: Particle, t: number): number {
  return 0.2 + 0.5 * (0.5 + 0.5 * Math.sin(0.001 * t * p.speed + p.phase));
}

export function drawFrame(ctx: CanvasRenderingContext2D, width: number, height: number, particles: Particle[], t: number): void {
  ctx.clearRect(0, 0, width, height);
  paintGlow(ctx, width * 0.8, height * 0.1, 300, 'rgba(124,58,237,0.06)');
  paintGlow(ctx, width * 0.15, height * 0.85, 250, 'rgba(6,182,212,0.04)');
  for (const p of particles) {
    ctx.beginPath();
    ctx.arc(p.x, p.y, p.radius, 0, 2 * Math.PI);
    ctx.fillStyle = `rgba(167,139,250,${particleAlpha(p, t)})`;
    ctx.fill();
  }
}

function paintGlow(ctx: CanvasRenderingContext2D, x: number, y: number, radius: number, color: string): void {
  const gradient = ctx.createRadialGradient(x, y, 0, x, y, radius);
  gradient.addColorStop(0, color);
  gradient.addColorStop(1, 'transparent');
  ctx.fillStyle = gradient;
  ctx.fillRect(x - radius, y - radius, radius * 2, radius * 2);
}
