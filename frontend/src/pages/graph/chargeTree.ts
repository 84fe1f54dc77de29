// The quadtree behind the notes' mutual repulsion (Barnes–Hut): a far group of notes pushes like
// one note of their summed charge at their mean position. Kept in flat typed arrays that are
// reused from one build to the next, and walked with an explicit stack, as the repulsion of ten
// thousand notes runs every tick.

/** A group is taken as one body once its cell is this small against its distance (θ = 0.9). */
const THETA2 = 0.81;
/** Cells of at most this many notes are not split further: their notes push one by one. */
const BUCKET = 8;
/** Notes on (nearly) the same spot would split cells for ever; the split stops this deep. */
const MAX_DEPTH = 24;

export class ChargeTree {
  private xs: Float64Array = new Float64Array(0);
  private ys: Float64Array = new Float64Array(0);
  private readonly order: Int32Array;
  // Per cell: the squared distance beyond which it is taken as one body, its number of notes,
  // their mean position, the notes order[begin .. end), and its children cells first .. first +
  // count (count 0 for a bucket).
  private open = new Float64Array(0);
  private weight = new Float64Array(0);
  private cx = new Float64Array(0);
  private cy = new Float64Array(0);
  private begin = new Int32Array(0);
  private end = new Int32Array(0);
  private firstChild = new Int32Array(0);
  private childCount = new Int32Array(0);
  private cells = 0;
  private readonly scratch: Int32Array;
  private readonly stack = new Int32Array(4 * (MAX_DEPTH + 2));

  /** A tree for up to `capacity` notes; its arrays are kept from one build to the next. */
  constructor(private readonly capacity: number) {
    this.order = new Int32Array(capacity);
    this.scratch = new Int32Array(capacity);
    this.grow(Math.max(16, (capacity / 2) | 0));
  }

  /** Sorts the notes at (xs[i], ys[i]) into the tree, replacing what it held. */
  build(xs: Float64Array, ys: Float64Array): void {
    const n = Math.min(xs.length, this.capacity);
    this.xs = xs;
    this.ys = ys;
    this.cells = 0;
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (let i = 0; i < n; i++) {
      this.order[i] = i;
      const x = xs[i];
      const y = ys[i];
      if (x < minX) minX = x;
      if (x > maxX) maxX = x;
      if (y < minY) minY = y;
      if (y > maxY) maxY = y;
    }
    if (n === 0) return;
    const side = Math.max(maxX - minX, maxY - minY, 1e-6);
    this.split(this.allocate(1), minX, minY, side, 0, n, 0);
  }

  /**
   * Adds to (vx[i], vy[i]) the push of every other note on note i, each of charge `strength`
   * (negative: they repel), falling off with distance; `jiggle` separates notes on one spot.
   */
  push(i: number, strength: number, vx: Float64Array, vy: Float64Array, jiggle: () => number): void {
    if (this.cells === 0) return;
    const { xs, ys, order, open, cx, cy, weight, begin, end, firstChild, childCount, stack } = this;
    const x = xs[i];
    const y = ys[i];
    let fx = 0;
    let fy = 0;
    let top = 0;
    stack[top++] = 0;
    while (top > 0) {
      const c = stack[--top];
      let dx = cx[c] - x;
      let dy = cy[c] - y;
      let l = dx * dx + dy * dy;
      if (open[c] < l) {
        const k = (strength * weight[c]) / (l < 1 ? Math.sqrt(l) : l);
        fx += dx * k;
        fy += dy * k;
        continue;
      }
      const children = childCount[c];
      if (children === 0) {
        const last = end[c];
        for (let m = begin[c]; m < last; m++) {
          const j = order[m];
          if (j === i) continue;
          dx = xs[j] - x;
          dy = ys[j] - y;
          if (dx === 0) dx = jiggle();
          if (dy === 0) dy = jiggle();
          l = dx * dx + dy * dy;
          const k = strength / (l < 1 ? Math.sqrt(l) : l);
          fx += dx * k;
          fy += dy * k;
        }
        continue;
      }
      // The stack never holds more than three cells per level of the tree besides the one taken.
      const first = firstChild[c];
      for (let child = first; child < first + children; child++) stack[top++] = child;
    }
    vx[i] += fx;
    vy[i] += fy;
  }

  /** Cell `c` covers the square at (x0, y0) of side `side` and holds order[from .. to). */
  private split(c: number, x0: number, y0: number, side: number, from: number, to: number, depth: number) {
    const { xs, ys, order, scratch } = this;
    let sx = 0;
    let sy = 0;
    for (let m = from; m < to; m++) {
      sx += xs[order[m]];
      sy += ys[order[m]];
    }
    // Taken as one body from beyond side / θ.
    this.open[c] = (side * side) / THETA2;
    this.weight[c] = to - from;
    this.cx[c] = sx / (to - from);
    this.cy[c] = sy / (to - from);
    this.begin[c] = from;
    this.end[c] = to;
    this.childCount[c] = 0;
    if (to - from <= BUCKET || depth >= MAX_DEPTH) return;

    // Sort the cell's notes by quadrant (left or right, then top or bottom), through the scratch
    // array; no array is made per cell, as a tree of ten thousand notes is built every tick.
    const half = side / 2;
    const midX = x0 + half;
    const midY = y0 + half;
    let c0 = 0;
    let c1 = 0;
    let c2 = 0;
    for (let m = from; m < to; m++) {
      const i = order[m];
      const q = (xs[i] >= midX ? 1 : 0) + (ys[i] >= midY ? 2 : 0);
      if (q === 0) c0++;
      else if (q === 1) c1++;
      else if (q === 2) c2++;
    }
    const c3 = to - from - c0 - c1 - c2;
    let f0 = from;
    let f1 = from + c0;
    let f2 = f1 + c1;
    let f3 = f2 + c2;
    for (let m = from; m < to; m++) {
      const i = order[m];
      const q = (xs[i] >= midX ? 1 : 0) + (ys[i] >= midY ? 2 : 0);
      if (q === 0) scratch[f0++] = i;
      else if (q === 1) scratch[f1++] = i;
      else if (q === 2) scratch[f2++] = i;
      else scratch[f3++] = i;
    }
    order.set(scratch.subarray(from, to), from);

    const used = (c0 > 0 ? 1 : 0) + (c1 > 0 ? 1 : 0) + (c2 > 0 ? 1 : 0) + (c3 > 0 ? 1 : 0);
    // Children are allocated before any of them is split, so that they sit side by side.
    const first = this.allocate(used);
    this.firstChild[c] = first;
    this.childCount[c] = used;
    let child = first;
    let at = from;
    if (c0 > 0) this.split(child++, x0, y0, half, at, at + c0, depth + 1);
    at += c0;
    if (c1 > 0) this.split(child++, midX, y0, half, at, at + c1, depth + 1);
    at += c1;
    if (c2 > 0) this.split(child++, x0, midY, half, at, at + c2, depth + 1);
    at += c2;
    if (c3 > 0) this.split(child++, midX, midY, half, at, at + c3, depth + 1);
  }

  private allocate(count: number): number {
    if (this.cells + count > this.open.length) this.grow(2 * (this.cells + count));
    const first = this.cells;
    this.cells += count;
    return first;
  }

  private grow(capacity: number) {
    const resize = <T extends Float64Array | Int32Array>(old: T, make: (n: number) => T): T => {
      const next = make(capacity);
      next.set(old);
      return next;
    };
    const floats = (n: number) => new Float64Array(n);
    const ints = (n: number) => new Int32Array(n);
    this.open = resize(this.open, floats);
    this.weight = resize(this.weight, floats);
    this.cx = resize(this.cx, floats);
    this.cy = resize(this.cy, floats);
    this.begin = resize(this.begin, ints);
    this.end = resize(this.end, ints);
    this.firstChild = resize(this.firstChild, ints);
    this.childCount = resize(this.childCount, ints);
  }
}
