// The force-directed layout: links pull their notes to a set distance, every note repels every
// other (approximated by Barnes–Hut, chargeTree.ts), notes closer than the collision radius are
// pushed apart (found through a grid of cells), and the whole is kept around the centre.
//
// It runs in a worker (layoutWorker.ts), a whole tick at a time, so it keeps everything in flat
// typed arrays indexed by the note's position in the list and reuses them from tick to tick:
// with one object per note, and arrays made afresh each tick, a tick of ten thousand notes
// costs several times as long, much of it in collecting the garbage.
import { ChargeTree } from './chargeTree';

export interface ForceSettings {
  linkDistance: number;
  linkStrength: number;
  /** Negative: notes repel each other. */
  chargeStrength: number;
  collideRadius: number;
  collideStrength: number;
  centerStrength: number;
}

export const NOTE_FORCES: ForceSettings = {
  linkDistance: 110,
  linkStrength: 0.5,
  chargeStrength: -180,
  collideRadius: 48,
  collideStrength: 0.9,
  centerStrength: 0.08,
};

/** The simulation cools from 1 to below `ALPHA_MIN` in 300 ticks. */
const ALPHA_MIN = 0.001;
const ALPHA_DECAY = 1 - ALPHA_MIN ** (1 / 300);
/** Each tick keeps 60 % of the velocity. */
const VELOCITY_KEEP = 0.6;
/** How warm a dragged note keeps the layout, so that its neighbours follow it. */
export const DRAG_ALPHA = 0.3;

/** Links as two parallel lists of note positions in the list: from `sources[i]` to `targets[i]`. */
export interface LayoutLinks {
  sources: Int32Array;
  targets: Int32Array;
}

/**
 * Places every note whose position is not a number on a sunflower spiral around the centre,
 * spaced so that few overlap.
 */
export function placeOnSpiral(x: Float64Array, y: Float64Array, centre: { x: number; y: number }): void {
  const golden = Math.PI * (3 - Math.sqrt(5));
  for (let i = 0; i < x.length; i++) {
    if (Number.isFinite(x[i]) && Number.isFinite(y[i])) continue;
    const radius = 30 * Math.sqrt(0.5 + i);
    x[i] = centre.x + radius * Math.cos(i * golden);
    y[i] = centre.y + radius * Math.sin(i * golden);
  }
}

export class ForceLayout {
  alpha = 1;
  alphaTarget = 0;
  /** Whole ticks done so far. */
  ticks = 0;
  /** Positions, moved in place by each tick. */
  readonly x: Float64Array;
  readonly y: Float64Array;
  private readonly n: number;
  private readonly vx: Float64Array;
  private readonly vy: Float64Array;
  /** Where a held note is pinned; NaN when it is free. */
  private readonly fx: Float64Array;
  private readonly fy: Float64Array;
  private readonly sources: Int32Array;
  private readonly targets: Int32Array;
  private readonly bias: Float64Array;
  private readonly tree: ChargeTree;
  private readonly pushX: Float64Array;
  private readonly pushY: Float64Array;
  private readonly grid: CollisionGrid;
  private random = 1;

  constructor(
    x: Float64Array,
    y: Float64Array,
    links: LayoutLinks,
    private readonly centre: { x: number; y: number },
    private readonly settings: ForceSettings = NOTE_FORCES,
  ) {
    const n = x.length;
    this.n = n;
    this.x = x;
    this.y = y;
    placeOnSpiral(x, y, centre);
    this.vx = new Float64Array(n);
    this.vy = new Float64Array(n);
    this.fx = new Float64Array(n).fill(Number.NaN);
    this.fy = new Float64Array(n).fill(Number.NaN);
    // A link of a note to itself pulls on nothing (and a zero-length link would fling it away),
    // nor does one whose end is not a note of the layout.
    const keep: number[] = [];
    for (let i = 0; i < links.sources.length; i++) {
      const s = links.sources[i];
      const t = links.targets[i];
      if (s !== t && s >= 0 && t >= 0 && s < n && t < n) keep.push(i);
    }
    this.sources = Int32Array.from(keep, (i) => links.sources[i]);
    this.targets = Int32Array.from(keep, (i) => links.targets[i]);
    const degree = new Float64Array(n);
    for (let i = 0; i < this.sources.length; i++) {
      degree[this.sources[i]]++;
      degree[this.targets[i]]++;
    }
    // The better linked end of a link moves less.
    this.bias = new Float64Array(this.sources.length);
    for (let i = 0; i < this.sources.length; i++) {
      const s = degree[this.sources[i]];
      this.bias[i] = s / (s + degree[this.targets[i]]);
    }
    this.tree = new ChargeTree(n);
    this.pushX = new Float64Array(n);
    this.pushY = new Float64Array(n);
    this.grid = new CollisionGrid(n);
  }

  /** Still moving: not yet cooled down, or held warm while a note is dragged. */
  get running(): boolean {
    return this.alpha >= ALPHA_MIN || this.alphaTarget > 0;
  }

  /** Holds note `i` at (x, y) and keeps the layout warm until it is let go. */
  hold(i: number, x: number, y: number): void {
    if (!(i >= 0 && i < this.n)) return;
    this.fx[i] = this.x[i] = x;
    this.fy[i] = this.y[i] = y;
    this.alphaTarget = DRAG_ALPHA;
    this.alpha = Math.max(this.alpha, DRAG_ALPHA);
  }

  /** Lets note `i` go: the layout moves it again and cools down. */
  release(i: number): void {
    if (i >= 0 && i < this.n) {
      this.fx[i] = Number.NaN;
      this.fy[i] = Number.NaN;
    }
    this.alphaTarget = 0;
  }

  tick(): void {
    this.alpha += (this.alphaTarget - this.alpha) * ALPHA_DECAY;
    this.pullLinks();
    this.repel();
    this.collide();
    this.centreAndMove();
    this.ticks++;
  }

  /** A tiny random nudge for two notes on the same spot (a fixed sequence, so runs repeat). */
  private jiggle = (): number => {
    this.random = (1664525 * this.random + 1013904223) % 4294967296;
    return (this.random / 4294967296 - 0.5) * 1e-6;
  };

  private pullLinks() {
    const { linkDistance, linkStrength } = this.settings;
    const { x: px, y: py, vx, vy, sources, targets, bias, alpha } = this;
    for (let i = 0; i < sources.length; i++) {
      const s = sources[i];
      const t = targets[i];
      let x = px[t] + vx[t] - px[s] - vx[s] || this.jiggle();
      let y = py[t] + vy[t] - py[s] - vy[s] || this.jiggle();
      let l = Math.sqrt(x * x + y * y);
      l = ((l - linkDistance) / l) * alpha * linkStrength;
      x *= l;
      y *= l;
      const b = bias[i];
      vx[t] -= x * b;
      vy[t] -= y * b;
      vx[s] += x * (1 - b);
      vy[s] += y * (1 - b);
    }
  }

  /** Every note's push from all the others, from the positions at the start of the tick. */
  private repel() {
    const { n, tree, pushX, pushY, vx, vy } = this;
    const strength = this.settings.chargeStrength * this.alpha;
    tree.build(this.x, this.y);
    pushX.fill(0);
    pushY.fill(0);
    for (let i = 0; i < n; i++) tree.push(i, strength, pushX, pushY, this.jiggle);
    for (let i = 0; i < n; i++) {
      vx[i] += pushX[i];
      vy[i] += pushY[i];
    }
  }

  /**
   * Pushes apart every two notes closer than the collision diameter, each pair once: a note meets
   * the notes after it in its own cell and all those of the four cells ahead of it (right, and
   * the three below), so the other four neighbours are never looked at twice.
   */
  private collide() {
    const { x: px, y: py, vx, vy, grid } = this;
    const { collideStrength } = this.settings;
    const r = 2 * this.settings.collideRadius;
    const r2 = r * r;
    grid.build(px, py, vx, vy, r);
    const { cols, rows, start, members } = grid;
    const pushPair = (i: number, j: number) => {
      let x = px[i] + vx[i] - px[j] - vx[j];
      let y = py[i] + vy[i] - py[j] - vy[j];
      let l = x * x + y * y;
      if (l >= r2) return;
      if (x === 0) l += (x = this.jiggle()) * x;
      if (y === 0) l += (y = this.jiggle()) * y;
      l = Math.sqrt(l);
      l = ((r - l) / l) * collideStrength;
      x *= l;
      y *= l;
      // Equal radii: each note takes half of the push.
      vx[i] += x / 2;
      vy[i] += y / 2;
      vx[j] -= x / 2;
      vy[j] -= y / 2;
    };
    for (let row = 0; row < rows; row++) {
      for (let col = 0; col < cols; col++) {
        const cell = row * cols + col;
        const last = start[cell + 1];
        for (let m = start[cell]; m < last; m++) {
          const i = members[m];
          for (let o = m + 1; o < last; o++) pushPair(i, members[o]);
          if (col + 1 < cols) for (let o = start[cell + 1]; o < start[cell + 2]; o++) pushPair(i, members[o]);
          if (row + 1 < rows) {
            const below = cell + cols;
            const from = start[col > 0 ? below - 1 : below];
            const to = start[col + 1 < cols ? below + 2 : below + 1];
            for (let o = from; o < to; o++) pushPair(i, members[o]);
          }
        }
      }
    }
  }

  private centreAndMove() {
    const { n, x, y, vx, vy, fx, fy, centre } = this;
    if (n === 0) return;
    let sx = 0;
    let sy = 0;
    for (let i = 0; i < n; i++) {
      sx += x[i];
      sy += y[i];
    }
    const shiftX = (sx / n - centre.x) * this.settings.centerStrength;
    const shiftY = (sy / n - centre.y) * this.settings.centerStrength;
    for (let i = 0; i < n; i++) {
      if (Number.isNaN(fx[i])) {
        vx[i] *= VELOCITY_KEEP;
        x[i] += vx[i] - shiftX;
      } else {
        x[i] = fx[i];
        vx[i] = 0;
      }
      if (Number.isNaN(fy[i])) {
        vy[i] *= VELOCITY_KEEP;
        y[i] += vy[i] - shiftY;
      } else {
        y[i] = fy[i];
        vy[i] = 0;
      }
    }
  }
}

/**
 * The notes sorted into square cells one collision diameter wide, by where they are about to
 * move; any two notes close enough to collide then lie in the same or neighbouring cells. Cell c
 * holds members[start[c] .. start[c + 1]).
 */
class CollisionGrid {
  cols = 1;
  rows = 1;
  readonly col: Int32Array;
  readonly row: Int32Array;
  start = new Int32Array(2);
  readonly members: Int32Array;
  private fill = new Int32Array(1);

  constructor(private readonly n: number) {
    this.col = new Int32Array(n);
    this.row = new Int32Array(n);
    this.members = new Int32Array(n);
  }

  build(px: Float64Array, py: Float64Array, vx: Float64Array, vy: Float64Array, diameter: number) {
    const { n, col, row, members } = this;
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (let i = 0; i < n; i++) {
      const x = px[i] + vx[i];
      const y = py[i] + vy[i];
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      if (y > maxY) maxY = y;
    }
    if (!(maxX >= minX && maxY >= minY && Number.isFinite(maxX - minX + maxY - minY))) {
      minX = minY = 0;
      maxX = maxY = 1;
    }
    // Wider cells when the notes are spread thinly, so that the grid stays near their number.
    let size = diameter;
    let cols = Math.floor((maxX - minX) / size) + 1;
    let rows = Math.floor((maxY - minY) / size) + 1;
    while (cols * rows > 4 * n + 16) {
      size *= 2;
      cols = Math.floor((maxX - minX) / size) + 1;
      rows = Math.floor((maxY - minY) / size) + 1;
    }
    this.cols = cols;
    this.rows = rows;
    const cells = cols * rows;
    if (this.start.length < cells + 1) {
      this.start = new Int32Array(cells + 1);
      this.fill = new Int32Array(cells);
    }
    const { start, fill } = this;
    start.fill(0, 0, cells + 1);
    for (let i = 0; i < n; i++) {
      col[i] = Math.min(cols - 1, Math.max(0, Math.floor((px[i] + vx[i] - minX) / size))) || 0;
      row[i] = Math.min(rows - 1, Math.max(0, Math.floor((py[i] + vy[i] - minY) / size))) || 0;
      start[row[i] * cols + col[i] + 1]++;
    }
    for (let c = 0; c < cells; c++) start[c + 1] += start[c];
    fill.set(start.subarray(0, cells));
    for (let i = 0; i < n; i++) members[fill[row[i] * cols + col[i]]++] = i;
  }
}
