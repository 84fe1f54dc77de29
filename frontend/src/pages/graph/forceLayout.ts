// The force-directed layout: links pull their notes to a set distance, every note repels every
// other (approximated by Barnes–Hut, chargeTree.ts), notes closer than the collision radius are
// pushed apart (found through a grid of cells), and the whole is kept around the centre. The
// layout runs in the page, on the main thread, so one tick of a large library (tens of
// milliseconds) would hold up input for its whole length; here a tick is cut into slices of notes
// and links that a frame works through within a time budget, and positions change only when a
// whole tick is done, exactly as in one pass.
import { ChargeTree } from './chargeTree';
import type { NoteEdge, NoteNode } from './graphModel';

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
/** Notes or links worked through between two looks at the clock. */
const SLICE = 256;

/** Notes by cell: cell c holds members[start[c] .. start[c + 1]); each note's cell column and row. */
interface CollisionGrid {
  cols: number;
  rows: number;
  col: Int32Array;
  row: Int32Array;
  start: Int32Array;
  members: Int32Array;
}

type Phase = 'start' | 'link' | 'charge' | 'collide-grid' | 'collide' | 'finish';

export class ForceLayout {
  alpha = 1;
  alphaTarget = 0;
  /** Whole ticks done so far. */
  ticks = 0;
  private readonly links: NoteEdge[];
  private readonly bias: Float64Array;
  private phase: Phase = 'start';
  private cursor = 0;
  private tree: ChargeTree | null = null;
  private readonly pushX: Float64Array;
  private readonly pushY: Float64Array;
  private grid: CollisionGrid | null = null;
  private random = 1;

  constructor(
    private readonly nodes: NoteNode[],
    edges: readonly NoteEdge[],
    private readonly centre: { x: number; y: number },
    private readonly settings: ForceSettings = NOTE_FORCES,
  ) {
    // A link of a note to itself pulls on nothing (and a zero-length link would fling it away).
    this.links = edges.filter((edge) => edge.source !== edge.target);
    const degree = new Float64Array(nodes.length);
    for (const { source, target } of this.links) {
      degree[source.index]++;
      degree[target.index]++;
    }
    // The better linked end of a link moves less.
    this.pushX = new Float64Array(nodes.length);
    this.pushY = new Float64Array(nodes.length);
    this.bias = Float64Array.from(this.links, ({ source, target }) => degree[source.index] / (degree[source.index] + degree[target.index]));
    // Unplaced notes start on a sunflower spiral around the centre, spaced so that few overlap.
    const golden = Math.PI * (3 - Math.sqrt(5));
    nodes.forEach((node, i) => {
      if (Number.isFinite(node.x) && Number.isFinite(node.y)) return;
      const radius = 30 * Math.sqrt(0.5 + i);
      node.x = centre.x + radius * Math.cos(i * golden);
      node.y = centre.y + radius * Math.sin(i * golden);
    });
    for (const node of nodes) {
      node.vx = 0;
      node.vy = 0;
    }
  }

  /** Still moving: not yet cooled down, or held warm while a note is dragged. */
  get running(): boolean {
    return this.alpha >= ALPHA_MIN || this.alphaTarget > 0;
  }

  /** Works on the layout for about `budgetMs`; true when at least one tick was completed. */
  step(budgetMs: number, now: () => number = () => performance.now()): boolean {
    const started = now();
    const ticks = this.ticks;
    // A tick once begun is finished even if the layout cools down meanwhile.
    while (now() - started < budgetMs && (this.phase !== 'start' || this.running)) this.work();
    return this.ticks > ticks;
  }

  /** One whole tick, for callers that need no slicing. */
  tick(): void {
    const ticks = this.ticks;
    while (this.ticks === ticks) this.work();
  }

  /** One slice of the current phase of the tick. */
  private work(): void {
    switch (this.phase) {
      case 'start':
        this.alpha += (this.alphaTarget - this.alpha) * ALPHA_DECAY;
        this.next('link');
        return;
      case 'link':
        this.pullLinks(this.cursor, Math.min(this.links.length, this.cursor + SLICE * 8));
        this.cursor += SLICE * 8;
        if (this.cursor >= this.links.length) {
          this.tree = new ChargeTree(Float64Array.from(this.nodes, (n) => n.x), Float64Array.from(this.nodes, (n) => n.y));
          this.pushX.fill(0);
          this.pushY.fill(0);
          this.next('charge');
        }
        return;
      case 'charge':
        this.repel(this.cursor, Math.min(this.nodes.length, this.cursor + SLICE));
        this.cursor += SLICE;
        if (this.cursor >= this.nodes.length) {
          this.nodes.forEach((node, i) => {
            node.vx! += this.pushX[i];
            node.vy! += this.pushY[i];
          });
          this.next('collide-grid');
        }
        return;
      case 'collide-grid':
        this.tree = null;
        this.buildCollisionGrid();
        this.next('collide');
        return;
      case 'collide':
        this.collide(this.cursor, Math.min(this.nodes.length, this.cursor + SLICE));
        this.cursor += SLICE;
        if (this.cursor >= this.nodes.length) this.next('finish');
        return;
      case 'finish':
        this.grid = null;
        this.centreAndMove();
        this.ticks++;
        this.next('start');
        return;
    }
  }

  private next(phase: Phase) {
    this.phase = phase;
    this.cursor = 0;
  }

  /** A tiny random nudge for two notes on the same spot (a fixed sequence, so runs repeat). */
  private jiggle(): number {
    this.random = (1664525 * this.random + 1013904223) % 4294967296;
    return (this.random / 4294967296 - 0.5) * 1e-6;
  }

  private pullLinks(from: number, to: number) {
    const { linkDistance, linkStrength } = this.settings;
    for (let i = from; i < to; i++) {
      const { source, target } = this.links[i];
      let x = target.x + target.vx! - source.x - source.vx! || this.jiggle();
      let y = target.y + target.vy! - source.y - source.vy! || this.jiggle();
      let l = Math.sqrt(x * x + y * y);
      l = ((l - linkDistance) / l) * this.alpha * linkStrength;
      x *= l;
      y *= l;
      const b = this.bias[i];
      target.vx! -= x * b;
      target.vy! -= y * b;
      source.vx! += x * (1 - b);
      source.vy! += y * (1 - b);
    }
  }

  private repel(from: number, to: number) {
    const strength = this.settings.chargeStrength * this.alpha;
    const jiggle = () => this.jiggle();
    for (let i = from; i < to; i++) this.tree!.push(i, strength, this.pushX, this.pushY, jiggle);
  }

  /**
   * Sorts the notes into square cells one collision diameter wide, by where they are about to
   * move; any two notes close enough to collide then lie in the same or neighbouring cells.
   */
  private buildCollisionGrid() {
    const { nodes } = this;
    const n = nodes.length;
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (const node of nodes) {
      const x = node.x + node.vx!;
      const y = node.y + node.vy!;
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
    let size = 2 * this.settings.collideRadius;
    let cols = Math.floor((maxX - minX) / size) + 1;
    let rows = Math.floor((maxY - minY) / size) + 1;
    while (cols * rows > 4 * n + 16) {
      size *= 2;
      cols = Math.floor((maxX - minX) / size) + 1;
      rows = Math.floor((maxY - minY) / size) + 1;
    }
    const col = new Int32Array(n);
    const row = new Int32Array(n);
    const start = new Int32Array(cols * rows + 1);
    nodes.forEach((node, i) => {
      col[i] = Math.min(cols - 1, Math.max(0, Math.floor((node.x + node.vx! - minX) / size))) || 0;
      row[i] = Math.min(rows - 1, Math.max(0, Math.floor((node.y + node.vy! - minY) / size))) || 0;
      start[row[i] * cols + col[i] + 1]++;
    });
    for (let c = 0; c < cols * rows; c++) start[c + 1] += start[c];
    const fill = start.slice(0, cols * rows);
    const members = new Int32Array(n);
    for (let i = 0; i < n; i++) members[fill[row[i] * cols + col[i]]++] = i;
    this.grid = { cols, rows, col, row, start, members };
  }

  private collide(from: number, to: number) {
    const { nodes } = this;
    const { cols, rows, col, row, start, members } = this.grid!;
    const { collideStrength } = this.settings;
    const r = 2 * this.settings.collideRadius;
    for (let i = from; i < to; i++) {
      const node = nodes[i];
      const xi = node.x + node.vx!;
      const yi = node.y + node.vy!;
      for (let cy = Math.max(0, row[i] - 1); cy <= Math.min(rows - 1, row[i] + 1); cy++) {
        for (let cx = Math.max(0, col[i] - 1); cx <= Math.min(cols - 1, col[i] + 1); cx++) {
          const cell = cy * cols + cx;
          for (let m = start[cell]; m < start[cell + 1]; m++) {
            const j = members[m];
            // Each pair once: the earlier note of the two answers for it.
            if (j <= i) continue;
            const other = nodes[j];
            let x = xi - other.x - other.vx!;
            let y = yi - other.y - other.vy!;
            let l = x * x + y * y;
            if (l >= r * r) continue;
            if (x === 0) l += (x = this.jiggle()) * x;
            if (y === 0) l += (y = this.jiggle()) * y;
            l = Math.sqrt(l);
            l = ((r - l) / l) * collideStrength;
            x *= l;
            y *= l;
            // Equal radii: each note takes half of the push.
            node.vx! += x / 2;
            node.vy! += y / 2;
            other.vx! -= x / 2;
            other.vy! -= y / 2;
          }
        }
      }
    }
  }

  private centreAndMove() {
    const { nodes, centre } = this;
    let sx = 0;
    let sy = 0;
    for (const node of nodes) {
      sx += node.x;
      sy += node.y;
    }
    const shiftX = (sx / nodes.length - centre.x) * this.settings.centerStrength;
    const shiftY = (sy / nodes.length - centre.y) * this.settings.centerStrength;
    for (const node of nodes) {
      node.x -= shiftX;
      node.y -= shiftY;
      if (node.fx != null) {
        node.x = node.fx;
        node.vx = 0;
      } else {
        node.x += node.vx! *= VELOCITY_KEEP;
      }
      if (node.fy != null) {
        node.y = node.fy;
        node.vy = 0;
      } else {
        node.y += node.vy! *= VELOCITY_KEEP;
      }
    }
  }
}
