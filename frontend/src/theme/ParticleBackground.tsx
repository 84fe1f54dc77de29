import { useEffect, useRef } from 'react';
import { createParticles, drawFrame, type Particle } from './particles';

/** The animated star field behind the whole window while "dark-starry" is active. */
export function ParticleBackground() {
  const canvasRef = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx) return;
    let particles: Particle[] = [];
    const resize = () => {
      canvas.width = window.innerWidth;
      canvas.height = window.innerHeight;
      particles = createParticles(canvas.width, canvas.height);
    };
    resize();
    let frame = requestAnimationFrame(function step(t) {
      drawFrame(ctx, canvas.width, canvas.height, particles, t);
      frame = requestAnimationFrame(step);
    });
    window.addEventListener('resize', resize);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('resize', resize);
    };
  }, []);

  return <canvas ref={canvasRef} className="particle-background" data-testid="particle-background" />;
}
