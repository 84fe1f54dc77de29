// The quadtree behind the notes' mutual repulsion (Barnes–Hut): a far group of notes pushes like
// one note of their summed charge at their mean position. Kept in flat typed arrays and walked
// with an explicit stack, as the repulsion of ten thousand notes runs every tick.

/** A group is taken as one body once its cell is this small against its distance (θ = 0.9). */
const THETA2 = 0.81;
/** Cells of at most this many notes are not split further: their notes push one by one. */
const BUCKET = 8;
/** Notes on (nearly) the same spot would split cells for ever; the split stops this deep. */
const MAX_DEPTH = 24;

export class ChargeTree {
  private readonly order: Int32Array;
  // Per cell: side length, mean position, number of notes, the notes order[begin .. end), and
  // its children cells first .. first + count (count 0 for a bucket).
  private size = new Float64Array(0);
  private cx = new Float64Array(0);
  private cy = new Float64Array(0);
  private begin = new Int32Array(0);
  private end = new Int32Array(0);
  private firstChild = new Int32Array(0);
  private childCount = new Int32Array(0);
  private cells = 0;
  private readonly scratch: Int32Array;
  private stack = new Int32Array(256);

  constructor(
    private readonly xs: Float64Array,
    private readonly ys: Float64Array,
  ) {
    const n = xs.length;
    this.order = Int32Array.from({ length: n }, (_, i) => i);
    this.scratch = new Int32Array(n);
    this.grow(Math.max(16, (n / 2) | 0));
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (let i = 0; i < n; i++) {
      minX = Math.min(minX, xs[i]);
      maxX = Math.max(maxX, xs[i]);
      minY = Math.min(minY, ys[i]);
      maxY = Math.max(maxY, ys[i]);
    }
    if (n === 0) return;
    const side = Math.max(maxX - minX, maxY - minY, 1e-6);
    this.build(this.allocate(1), minX, minY, side, 0, n, 0);
  }

  /**
   * Adds to (vx[i], vy[i]) the push of every other note on note i, each of charge `strength`
   * (negative: they repel), falling off with distance; `jiggle` separates notes on one spot.
   */
  push(i: number, strength: number, vx: Float64Array, vy: Float64Array, jiggle: () => number): void {
    if (this.cells === 0) return;
    const { xs, ys, order, size, cx, cy, begin, end, firstChild, childCount } = this;
    const x = xs[i];
    const y = ys[i];
    let fx = 0;
    let fy = 0;
    let top = 0;
    this.stack[top++] = 0;
    while (top > 0) {
      const c = this.stack[--top];
      let dx = cx[c] - x;
      let dy = cy[c] - y;
      let l = dx * dx + dy * dy;
      const w = size[c];
      if ((w * w) / THETA2 < l) {
        const k = (strength * (end[c] - begin[c])) / (l < 1 ? Math.sqrt(l) : l);
        fx += dx * k;
        fy += dy * k;
        continue;
      }
      if (childCount[c] === 0) {
        for (let m = begin[c]; m < end[c]; m++) {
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
      if (top + 4 > this.stack.length) {
        const larger = new Int32Array(this.stack.length * 2);
        larger.set(this.stack);
        this.stack = larger;
      }
      for (let child = firstChild[c]; child < firstChild[c] + childCount[c]; child++) this.stack[top++] = child;
    }
    vx[i] += fx;
    vy[i] += fy;
  }

  /** Cell `c` covers the square at (x0, y0) of side `side` and holds order[from .. to). */
  private build(c: number, x0: number, y0: number, side: number, from: number, to: number, depth: number) {
    const { xs, ys, order, scratch } = this;
    let sx = 0;
    let sy = 0;
    for (let m = from; m < to; m++) {
      sx += xs[order[m]];
      sy += ys[order[m]];
    }
    this.size[c] = side;
    this.cx[c] = sx / (to - from);
    this.cy[c] = sy / (to - from);
    this.begin[c] = from;
    this.end[c] = to;
    this.childCount[c] = 0;
    if (to - from <= BUCKET || depth >= MAX_DEPTH) return;

    // Sort the cell's notes by quadrant, through the scratch array.
    const half = side / 2;
    const midX = x0 + half;
    const midY = y0 + half;
    const quadrant = (i: number) => (xs[i] >= midX ? 1 : 0) + (ys[i] >= midY ? 2 : 0);
    const counts = [0, 0, 0, 0];
    for (let m = from; m < to; m++) counts[quadrant(order[m])]++;
    const starts = [from, from + counts[0], from + counts[0] + counts[1], from + counts[0] + counts[1] + counts[2]];
    const fill = [...starts];
    for (let m = from; m < to; m++) scratch[fill[quadrant(order[m])]++] = order[m];
    order.set(scratch.subarray(from, to), from);

    const used = counts.filter((count) => count > 0).length;
    const first = this.allocate(used);
    this.firstChild[c] = first;
    this.childCount[c] = used;
    let child = first;
    for (let q = 0; q < 4; q++) {
      if (counts[q] === 0) continue;
      this.build(child++, x0 + (q & 1 ? half : 0), y0 + (q & 2 ? half : 0), half, starts[q], starts[q] + counts[q], depth + 1);
    }
  }

  private allocate(count: number): number {
    if (this.cells + count > this.size.length) this.grow(2 * (this.cells + count));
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
    this.size = resize(this.size, floats);
    this.cx = resize(this.cx, floats);
    this.cy = resize(this.cy, floats);
    this.begin = resize(this.begin, ints);
    this.end = resize(this.end, ints);
    this.firstChild = resize(this.firstChild, ints);
    this.childCount = resize(this.childCount, ints);
  }
}
