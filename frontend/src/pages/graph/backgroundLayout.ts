// The page's side of the force layout that runs in a worker (layoutWorker.ts). The page's main
// thread only hands over the notes and links once, passes on the note the user holds, and copies
// back the positions the worker sends: a tick of ten thousand notes takes tens of milliseconds,
// and run on the main thread it would hold up every frame and every pointer event for as long.
import type { NoteGraphModel, NoteNode } from './graphModel';

/** What the page asks of the worker. */
export type LayoutCommand =
  | {
      kind: 'start';
      /** Starting positions in list order; NaN for a note the layout is to place itself. */
      x: Float64Array;
      y: Float64Array;
      sources: Int32Array;
      targets: Int32Array;
      centre: { x: number; y: number };
    }
  | { kind: 'hold'; index: number; x: number; y: number }
  | { kind: 'release'; index: number };

/** What the worker sends back after each stretch of ticks. */
export interface LayoutReport {
  x: Float64Array;
  y: Float64Array;
  /** Whole ticks done so far. */
  ticks: number;
  /** False once the layout has cooled down and no note is held. */
  running: boolean;
}

export class BackgroundLayout {
  /** Whole ticks whose positions the page has. */
  ticks = 0;
  running = true;
  private readonly worker: Worker | null;
  private held: NoteNode | null = null;
  private stopped = false;

  /**
   * Starts the layout of `model` around `centre`. `onPositions` runs after new positions have
   * been copied into the model's nodes; `onStopped` when the worker cannot go on (it then runs no
   * longer and the nodes keep their last positions).
   */
  constructor(
    private readonly model: NoteGraphModel,
    centre: { x: number; y: number },
    private readonly onPositions: () => void,
    onStopped: (reason: string) => void,
  ) {
    const { nodes, edges } = model;
    const x = Float64Array.from(nodes, (n) => n.x);
    const y = Float64Array.from(nodes, (n) => n.y);
    const sources = Int32Array.from(edges, (e) => e.source.index);
    const targets = Int32Array.from(edges, (e) => e.target.index);
    try {
      this.worker = new Worker(new URL('./layoutWorker.ts', import.meta.url), { type: 'module', name: 'graph-layout' });
    } catch (err) {
      // Told after the caller has its drawing set up, as a failure of a started worker would be.
      this.worker = null;
      this.stopped = true;
      this.running = false;
      queueMicrotask(() => onStopped(err instanceof Error ? err.message : String(err)));
      return;
    }
    this.worker.onmessage = (event: MessageEvent<LayoutReport>) => this.take(event.data);
    const stop = (reason: string) => {
      this.stop();
      onStopped(reason);
    };
    this.worker.onerror = (event) => {
      event.preventDefault();
      stop(event.message || 'the layout worker failed');
    };
    this.worker.onmessageerror = () => stop('the layout worker sent what cannot be read');
    this.send({ kind: 'start', x, y, sources, targets, centre }, [x.buffer, y.buffer, sources.buffer, targets.buffer]);
  }

  /** Holds `node` at (x, y): it stays there on the page at once, and the layout around it follows. */
  hold(node: NoteNode, x: number, y: number): void {
    this.held = node;
    node.x = x;
    node.y = y;
    if (this.stopped) return;
    this.running = true;
    this.send({ kind: 'hold', index: node.index, x, y });
  }

  release(node: NoteNode): void {
    if (this.held === node) this.held = null;
    this.send({ kind: 'release', index: node.index });
  }

  stop(): void {
    this.stopped = true;
    this.running = false;
    this.worker?.terminate();
  }

  private send(command: LayoutCommand, transfer: Transferable[] = []) {
    if (!this.stopped) this.worker?.postMessage(command, transfer);
  }

  private take(report: LayoutReport) {
    if (this.stopped) return;
    const { nodes } = this.model;
    const { x, y } = report;
    const count = Math.min(nodes.length, x.length, y.length);
    for (let i = 0; i < count; i++) {
      const node = nodes[i];
      // The held note stays under the pointer: the worker's positions may be from before its
      // last move.
      if (node === this.held) continue;
      node.x = x[i];
      node.y = y[i];
    }
    this.ticks = report.ticks;
    // A drag begun after the worker's last tick keeps it running, whatever this report says.
    this.running = report.running || this.held !== null;
    this.onPositions();
  }
}
