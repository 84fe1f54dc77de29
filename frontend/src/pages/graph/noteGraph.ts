// The drawing behind the graph page: the whole graph on one 2D canvas. A library of ten thousand
// notes is too large for one drawing object per node, label and edge, and too large to paint in
// one frame: pictures are painted off screen a batch at a time (graphPainter.ts) while the force
// layout runs in a worker (backgroundLayout.ts), and the screen shows the last finished picture,
// moved and scaled at once to the current view while the next one is painted.
import type { GraphData } from '../../api/types';
import { BackgroundLayout } from './backgroundLayout';
import { placeOnSpiral } from './forceLayout';
import { circularLayout, gridLayout, radialLayout, type Viewport } from './graphLayouts';
import { nodeColors, toNoteGraph, type GraphPalette, type LayoutKind, type NoteEdge, type NoteNode } from './graphModel';
import { paint, paintHeld, type Look, type Scene, type Selection } from './graphPainter';
import { drawingBounds, edgeAt, fitTransform, nodeAt as nodeWithin, zoomAround, type FitMode, type ViewTransform } from './graphView';

export interface NoteGraph {
  fitView(): void;
  fitCenter(): void;
  /** Paints the drawing in new colours, keeping where every note is and the view. */
  setPalette(palette: GraphPalette): void;
  destroy(): void;
}

/** What the browser tests read from the canvas element. */
export interface NoteGraphProbe {
  /** Where a note is drawn, in page pixels. */
  screenPosition(id: string): { x: number; y: number } | null;
  /** Where the layout has put a note, in drawing units. */
  position(id: string): { x: number; y: number } | null;
  /** The colours the drawing is painted in. */
  palette(): GraphPalette;
}

const FIT_DURATION_MS = 300;
/** Main-thread time per frame for painting the next picture. */
const PAINT_BUDGET_MS = 8;
/**
 * While the layout runs, the page waits twice as long as its last picture took to paint before
 * it begins the next one for the layout's sake: the main thread paints a third of the time at
 * most, and is free for input (and the machine for the layout) the rest.
 */
const LAYOUT_PICTURE_WAIT = 2;
/** For the first picture alone: still short of what delays input noticeably (50 ms). */
const FIRST_BUDGET_MS = 30;
/** Hit areas never shrink below this radius on screen. */
const MIN_HIT_PX = 4;
/** A press that moves less than this is a click. */
const CLICK_SLOP_PX = 3;

export function createNoteGraph(
  container: HTMLElement & { noteGraphProbe?: NoteGraphProbe },
  data: GraphData,
  layout: LayoutKind,
  initialPalette: GraphPalette,
  onOpen: (id: string) => void,
): NoteGraph {
  let palette = initialPalette;
  const model = toNoteGraph(data);
  const marks = container.dataset;
  delete marks.firstLayout;
  delete marks.drawnAt;
  delete marks.selected;
  marks.graphState = 'drawing';

  const canvas = document.createElement('canvas');
  canvas.className = 'graph-surface';
  container.append(canvas);
  const context = canvas.getContext('2d');
  // The picture on screen and the one being painted.
  // Each picture notes how often the dragged note had moved when it was begun.
  let shown: { canvas: HTMLCanvasElement; view: ViewTransform; heldMoves: number } | null = null;
  let spare = document.createElement('canvas');
  let other = document.createElement('canvas');
  let job: {
    canvas: HTMLCanvasElement;
    context: CanvasRenderingContext2D;
    view: ViewTransform;
    ticks: number;
    heldMoves: number;
    /** Main-thread time spent on it so far. */
    cost: number;
    batches: Generator<void, void, void>;
  } | null = null;
  const viewport: Viewport = { width: 0, height: 0 };
  let ratio = 1;
  const measure = () => {
    viewport.width = container.clientWidth || 800;
    viewport.height = container.clientHeight || 600;
    ratio = window.devicePixelRatio || 1;
    for (const surface of [canvas, spare, other]) {
      surface.width = Math.round(viewport.width * ratio);
      surface.height = Math.round(viewport.height * ratio);
    }
    shown = null;
    job = null;
  };
  measure();

  // Nodes grouped by look, so that each look is one fill and one stroke.
  let looks: Look[] = [];
  let font = '';
  const takePalette = () => {
    const byColors = new Map<string, Look>();
    for (const node of model.nodes) {
      const colors = nodeColors(node, palette);
      const key = `${colors.fill}\n${colors.stroke}`;
      const look = byColors.get(key);
      if (look) look.nodes.push(node);
      else byColors.set(key, { ...colors, nodes: [node] });
    }
    looks = [...byColors.values()];
    font = `500 13px ${getComputedStyle(container).fontFamily || 'sans-serif'}`;
  };
  takePalette();

  let view: ViewTransform = { k: 1, x: 0, y: 0 };
  let animation: { from: ViewTransform; to: ViewTransform; start: number } | null = null;
  // Until the user moves the view, it follows the force layout as the drawing spreads.
  let userMovedView = false;
  let selection: Selection = null;
  // The note being dragged, its edges, and how often it has moved.
  let held: { node: NoteNode; edges: NoteEdge[]; moves: number } | null = null;
  let frame = 0;
  // Something on the picture changed since the picture being painted was begun: by the user
  // (view, selection, colours, size), or by the layout.
  let stale = true;
  let layoutMoved = false;
  // While the layout runs, a picture for its sake alone begins no sooner than this.
  let nextLayoutPicture = 0;
  let wake = 0;
  let destroyed = false;

  const schedule = () => {
    if (!frame && !destroyed) frame = requestAnimationFrame(onFrame);
  };
  const scheduleAt = (time: number) => {
    clearTimeout(wake);
    wake = window.setTimeout(schedule, Math.max(0, time - performance.now()));
  };
  const redraw = () => {
    stale = true;
    schedule();
  };

  const animateTo = (to: ViewTransform) => {
    animation = { from: view, to, start: performance.now() };
    // The drawing is not at rest until the view has arrived.
    if (marks.graphState === 'drawn') marks.graphState = 'drawing';
    schedule();
  };

  const fit = (mode: FitMode, animated: boolean) => {
    const bounds = drawingBounds(model.nodes);
    if (!bounds) return;
    const to = fitTransform(bounds, viewport, view, mode);
    if (animated) animateTo(to);
    else {
      animation = null;
      view = to;
      redraw();
    }
  };

  let simulation: BackgroundLayout | null = null;
  switch (layout) {
    case 'force':
      simulation = new BackgroundLayout(
        model,
        { x: viewport.width / 2, y: viewport.height / 2 },
        () => {
          layoutMoved = true;
          const bounds = userMovedView ? null : drawingBounds(model.nodes);
          if (bounds) view = fitTransform(bounds, viewport, view, 'auto');
          schedule();
        },
        (reason) => {
          // The notes stay where the layout last put them (its starting places when it never
          // sent any), and the drawing still settles.
          console.error(`graph layout stopped: ${reason}`);
          const x = Float64Array.from(model.nodes, (n) => n.x);
          const y = Float64Array.from(model.nodes, (n) => n.y);
          placeOnSpiral(x, y, { x: viewport.width / 2, y: viewport.height / 2 });
          model.nodes.forEach((node, i) => {
            node.x = x[i];
            node.y = y[i];
          });
          if (!userMovedView) fit('auto', false);
          redraw();
        },
      );
      break;
    case 'circular':
      circularLayout(model.nodes, viewport);
      break;
    case 'radial':
      radialLayout(model, model.nodes[0], viewport);
      break;
    case 'grid':
      gridLayout(model.nodes, viewport);
      break;
  }

  const layoutRunning = () => simulation !== null && simulation.running;

  const settle = () => {
    if (marks.graphState === 'drawn') return;
    marks.drawnAt = String(performance.now());
    marks.graphState = 'drawn';
  };

  function onFrame(now: number) {
    frame = 0;
    if (destroyed || !context) return;
    // Until the first layout is on screen, its first picture gets a longer stretch of the frame.
    const first = !marks.firstLayout;
    if (animation) {
      const t = Math.min(1, (now - animation.start) / FIT_DURATION_MS);
      const eased = 1 - (1 - t) ** 3;
      const { from, to } = animation;
      view = { k: from.k + (to.k - from.k) * eased, x: from.x + (to.x - from.x) * eased, y: from.y + (to.y - from.y) * eased };
      if (t >= 1) animation = null;
      stale = true;
    }
    // The force layout's first picture waits for the worker's first tick.
    const layoutPictureDue = layoutMoved && (!layoutRunning() || performance.now() >= nextLayoutPicture);
    if (!job && (stale || layoutPictureDue) && (!simulation || simulation.ticks > 0 || !simulation.running)) {
      stale = false;
      layoutMoved = false;
      const g = pictureContext(spare);
      if (g) job = { canvas: spare, context: g, view, ticks: simulation?.ticks ?? 0, heldMoves: held?.moves ?? 0, cost: 0, batches: paint(g, scene()) };
    }
    if (job) {
      const started = performance.now();
      let done = false;
      const budget = first ? FIRST_BUDGET_MS : PAINT_BUDGET_MS;
      while (!done && performance.now() - started < budget) {
        done = Boolean(job.batches.next().done);
        drawRecorded(job.context);
      }
      job.cost += performance.now() - started;
      if (done) {
        if (layoutRunning()) nextLayoutPicture = performance.now() + LAYOUT_PICTURE_WAIT * job.cost;
        [spare, other] = [other, job.canvas];
        shown = { canvas: job.canvas, view: job.view, heldMoves: job.heldMoves };
        // The first layout is on screen once its positions are: at once for the placed layouts,
        // after the first whole tick for the force layout.
        if (!simulation || job.ticks > 0 || !simulation.running) marks.firstLayout ??= String(performance.now());
        job = null;
      }
    }
    present(context);
    // While the layout runs, the worker's next positions ask for the next frame.
    if (animation || job || stale) schedule();
    else if (layoutMoved) scheduleAt(nextLayoutPicture);
    else if (!layoutRunning()) settle();
  }

  function scene(): Scene {
    return {
      nodes: model.nodes,
      edges: model.edges,
      looks,
      primary: palette.primary,
      text: palette.text,
      font,
      selected: selection,
      view,
      width: viewport.width,
      height: viewport.height,
      ratio,
    };
  }

  /**
   * The last finished picture, moved and scaled from the view it was painted for to the current
   * one, and over it the note being dragged where it is now, when the picture is older than that.
   */
  function present(g: CanvasRenderingContext2D) {
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, canvas.width, canvas.height);
    if (!shown) return;
    const scale = view.k / shown.view.k;
    g.setTransform(scale, 0, 0, scale, ratio * (view.x - shown.view.x * scale), ratio * (view.y - shown.view.y * scale));
    g.drawImage(shown.canvas, 0, 0);
    if (held && shown.heldMoves !== held.moves) {
      g.setTransform(ratio * view.k, 0, 0, ratio * view.k, ratio * view.x, ratio * view.y);
      paintHeld(g, { ...held, ...nodeColors(held.node, palette), primary: palette.primary, k: view.k });
    }
  }

  // A note is hit within its circle, and never less than a few pixels on screen.
  const nodeAt = (x: number, y: number): NoteNode | null => nodeWithin(model.nodes, x, y, (n) => Math.max(n.radius, MIN_HIT_PX / view.k));

  const local = (event: MouseEvent, box: DOMRect = canvas.getBoundingClientRect()) => {
    const px = event.clientX - box.left;
    const py = event.clientY - box.top;
    return { px, py, x: (px - view.x) / view.k, y: (py - view.y) / view.k };
  };

  const select = (next: Selection) => {
    selection = next;
    if (next && 'node' in next) marks.selected = next.node.id;
    else if (next) marks.selected = next.edge.id;
    else delete marks.selected;
    redraw();
  };

  // The canvas's place on the page is read once per press: reading it on every move would make
  // the browser lay out the page again whenever anything else has changed meanwhile.
  let press: { px: number; py: number; box: DOMRect; node: NoteNode | null; moved: boolean; view: ViewTransform } | null = null;

  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0) return;
    const box = canvas.getBoundingClientRect();
    const at = local(event, box);
    press = { px: at.px, py: at.py, box, node: nodeAt(at.x, at.y), moved: false, view };
    canvas.setPointerCapture(event.pointerId);
  };

  const onPointerMove = (event: PointerEvent) => {
    if (!press) return;
    const at = local(event, press.box);
    if (!press.moved && Math.hypot(at.px - press.px, at.py - press.py) < CLICK_SLOP_PX) return;
    press.moved = true;
    animation = null;
    const { node } = press;
    if (node) {
      // The note follows the pointer at once; the layout around it catches up tick by tick.
      userMovedView = true;
      held ??= { node, edges: model.edges.filter((e) => e.source === node || e.target === node), moves: 0 };
      held.moves++;
      if (simulation) {
        simulation.hold(node, at.x, at.y);
        if (marks.graphState === 'drawn') marks.graphState = 'drawing';
      } else {
        node.x = at.x;
        node.y = at.y;
      }
    } else {
      userMovedView = true;
      view = { ...press.view, x: press.view.x + at.px - press.px, y: press.view.y + at.py - press.py };
    }
    redraw();
  };

  const onPointerUp = (event: PointerEvent) => {
    if (!press) return;
    const { node, moved } = press;
    press = null;
    if (canvas.hasPointerCapture(event.pointerId)) canvas.releasePointerCapture(event.pointerId);
    if (held) {
      held = null;
      // The picture painted next shows the note where it was let go.
      redraw();
    }
    if (moved && node && simulation) simulation.release(node);
    if (moved) return;
    const at = local(event);
    if (node) select({ node });
    else {
      const edge = edgeAt(model.edges, at.x, at.y, MIN_HIT_PX / view.k);
      select(edge ? { edge } : null);
    }
  };

  const onDoubleClick = (event: MouseEvent) => {
    const at = local(event);
    const node = nodeAt(at.x, at.y);
    if (node) onOpen(node.id);
  };

  const onWheel = (event: WheelEvent) => {
    event.preventDefault();
    const at = local(event);
    const pixels = event.deltaMode === WheelEvent.DOM_DELTA_LINE ? event.deltaY * 16 : event.deltaY;
    animation = null;
    userMovedView = true;
    view = zoomAround(view, at.px, at.py, Math.exp(-pixels * 0.002));
    redraw();
  };

  canvas.addEventListener('pointerdown', onPointerDown);
  canvas.addEventListener('pointermove', onPointerMove);
  canvas.addEventListener('pointerup', onPointerUp);
  canvas.addEventListener('pointercancel', onPointerUp);
  canvas.addEventListener('dblclick', onDoubleClick);
  canvas.addEventListener('wheel', onWheel, { passive: false });
  const resizes = new ResizeObserver(() => {
    measure();
    redraw();
  });
  resizes.observe(container);

  container.noteGraphProbe = {
    screenPosition(id) {
      const node = model.nodes.find((n) => n.id === id);
      if (!node) return null;
      const box = canvas.getBoundingClientRect();
      return { x: box.left + view.x + node.x * view.k, y: box.top + view.y + node.y * view.k };
    },
    position(id) {
      const node = model.nodes.find((n) => n.id === id);
      return node ? { x: node.x, y: node.y } : null;
    },
    palette: () => ({ ...palette }),
  };

  // The placed layouts are shown at once and then brought into view. The force layout is shown
  // from the worker's first positions on, and the view follows it as it spreads.
  schedule();
  fit('auto', Boolean(!simulation));

  return {
    fitView: () => {
      userMovedView = true;
      fit('view', true);
    },
    fitCenter: () => {
      userMovedView = true;
      fit('center', true);
    },
    setPalette: (next) => {
      palette = next;
      takePalette();
      redraw();
    },
    destroy: () => {
      destroyed = true;
      simulation?.stop();
      cancelAnimationFrame(frame);
      clearTimeout(wake);
      resizes.disconnect();
      canvas.remove();
      delete container.noteGraphProbe;
    },
  };
}

/** The context of a picture painted off screen, made for reading a pixel back (drawRecorded). */
function pictureContext(canvas: HTMLCanvasElement): CanvasRenderingContext2D | null {
  return canvas.getContext('2d', { willReadFrequently: true });
}

/**
 * Makes the browser draw what the batches of a picture have recorded so far. A canvas records
 * drawing and carries it out only once its pixels are needed: without this, all the batches of a
 * picture of fifty thousand edges are drawn at once when the picture is first shown, in one task
 * of hundreds of milliseconds. Reading a pixel needs them; a canvas made for reading keeps its
 * pixels where the read costs next to nothing.
 */
function drawRecorded(g: CanvasRenderingContext2D): void {
  g.getImageData(0, 0, 1, 1);
}
