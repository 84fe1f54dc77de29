// The drawing behind the graph page: the whole graph on one 2D canvas, redrawn at most once per
// animation frame. A library of ten thousand notes is too large for one drawing object per node,
// label and edge, so nodes of one look are filled as one path, edges stroked as one path, and
// only what lies in view is drawn; labels appear once they are large enough to read.
import type { GraphData } from '../../api/types';
import { ForceLayout } from './forceLayout';
import { circularLayout, gridLayout, radialLayout, type Viewport } from './graphLayouts';
import { nodeColors, toNoteGraph, type GraphPalette, type LayoutKind, type NoteEdge, type NoteNode } from './graphModel';
import { drawingBounds, edgeAt, fitTransform, NodeGrid, zoomAround, type FitMode, type ViewTransform } from './graphView';

export interface NoteGraph {
  fitView(): void;
  fitCenter(): void;
  destroy(): void;
}

/** What the browser tests read from the canvas element: where a note is drawn, in page pixels. */
export interface NoteGraphProbe {
  screenPosition(id: string): { x: number; y: number } | null;
}

const FIT_DURATION_MS = 300;
/** Main-thread time the force layout may take per frame. */
const TICK_BUDGET_MS = 10;
/** Labels are drawn only when their text is at least this many pixels high on screen. */
const LABEL_MIN_PX = 8;
const LABEL_LIMIT = 2500;
/** Nodes and hit areas never shrink below these on screen, so a far view still shows notes. */
const MIN_NODE_PX = 1.5;
const MIN_HIT_PX = 4;
const ARROW_LENGTH = 8;
const ARROW_HALF_WIDTH = 4;
/** A press that moves less than this is a click. */
const CLICK_SLOP_PX = 3;

type Selection = { node: NoteNode } | { edge: NoteEdge } | null;

export function createNoteGraph(
  container: HTMLElement & { noteGraphProbe?: NoteGraphProbe },
  data: GraphData,
  layout: LayoutKind,
  palette: GraphPalette,
  onOpen: (id: string) => void,
): NoteGraph {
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
  const viewport: Viewport = { width: 0, height: 0 };
  let ratio = 1;
  const measure = () => {
    viewport.width = container.clientWidth || 800;
    viewport.height = container.clientHeight || 600;
    ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(viewport.width * ratio);
    canvas.height = Math.round(viewport.height * ratio);
  };
  measure();

  // Nodes grouped by look, so that each look is one fill and one stroke.
  const looks = new Map<string, { fill: string; stroke: string; nodes: NoteNode[] }>();
  for (const node of model.nodes) {
    const colors = nodeColors(node, palette);
    const key = `${colors.fill}\n${colors.stroke}`;
    const look = looks.get(key);
    if (look) look.nodes.push(node);
    else looks.set(key, { ...colors, nodes: [node] });
  }
  const font = `500 13px ${getComputedStyle(container).fontFamily || 'sans-serif'}`;

  let simulation: ForceLayout | null = null;
  switch (layout) {
    case 'force':
      simulation = new ForceLayout(model.nodes, model.edges, { x: viewport.width / 2, y: viewport.height / 2 });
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

  let view: ViewTransform = { k: 1, x: 0, y: 0 };
  let animation: { from: ViewTransform; to: ViewTransform; start: number } | null = null;
  // Until the user moves the view, it follows the force layout as the drawing spreads.
  let userMovedView = false;
  let selection: Selection = null;
  let frame = 0;
  let dirty = true;
  let destroyed = false;

  const schedule = () => {
    if (!frame && !destroyed) frame = requestAnimationFrame(onFrame);
  };
  const redraw = () => {
    dirty = true;
    schedule();
  };

  const animateTo = (to: ViewTransform) => {
    animation = { from: view, to, start: performance.now() };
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

  const layoutRunning = () => simulation !== null && simulation.running;

  const settle = () => {
    if (marks.graphState === 'drawn') return;
    marks.drawnAt = String(performance.now());
    marks.graphState = 'drawn';
  };

  function onFrame(now: number) {
    frame = 0;
    if (destroyed || !context) return;
    const running = layoutRunning();
    // Nothing new to show until a whole tick is done, unless the view moves.
    let changed = dirty || animation !== null;
    dirty = false;
    if (simulation && running && simulation.step(TICK_BUDGET_MS)) {
      changed = true;
      if (!userMovedView) fit('auto', false);
    }
    if (animation) {
      const t = Math.min(1, (now - animation.start) / FIT_DURATION_MS);
      const eased = 1 - (1 - t) ** 3;
      const { from, to } = animation;
      view = { k: from.k + (to.k - from.k) * eased, x: from.x + (to.x - from.x) * eased, y: from.y + (to.y - from.y) * eased };
      if (t >= 1) animation = null;
    }
    if (changed) draw(context);
    // The first layout is on screen once its positions are: at once for the placed layouts,
    // after the first whole tick for the force layout.
    if (!simulation || simulation.ticks > 0) marks.firstLayout ??= String(performance.now());
    if (layoutRunning() || animation) schedule();
    else if (running || !simulation) settle();
  }

  function draw(g: CanvasRenderingContext2D) {
    const { k } = view;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, canvas.width, canvas.height);
    g.setTransform(ratio * k, 0, 0, ratio * k, ratio * view.x, ratio * view.y);
    // What lies in view, in drawing units, with room for the largest node and its label.
    const margin = 60 + MIN_NODE_PX / k;
    const left = -view.x / k - margin;
    const top = -view.y / k - margin;
    const right = (viewport.width - view.x) / k + margin;
    const bottom = (viewport.height - view.y) / k + margin;
    const outside = (n: NoteNode) => n.x < left || n.x > right || n.y < top || n.y > bottom;
    const drawnRadius = (n: NoteNode) => Math.max(n.radius, MIN_NODE_PX / k);

    // Edges from the source's outline to the arrow's tip on the target's outline.
    const arrows = ARROW_LENGTH * k >= 2;
    const head = arrows ? ARROW_LENGTH : 0;
    const lines = new Path2D();
    const heads = new Path2D();
    for (const { source: s, target: t } of model.edges) {
      if (s === t) {
        if (outside(s)) continue;
        const r = drawnRadius(s);
        lines.moveTo(s.x + r * 1.3, s.y - r * 0.7);
        lines.arc(s.x + r * 0.7, s.y - r * 0.7, r * 0.6, 0, 2 * Math.PI);
        continue;
      }
      if ((s.x < left && t.x < left) || (s.x > right && t.x > right) || (s.y < top && t.y < top) || (s.y > bottom && t.y > bottom)) continue;
      const dx = t.x - s.x;
      const dy = t.y - s.y;
      const length = Math.hypot(dx, dy);
      const rs = drawnRadius(s);
      const rt = drawnRadius(t);
      if (!(length > rs + rt + head)) continue;
      const ux = dx / length;
      const uy = dy / length;
      const tipX = t.x - ux * rt;
      const tipY = t.y - uy * rt;
      lines.moveTo(s.x + ux * rs, s.y + uy * rs);
      lines.lineTo(tipX - ux * head, tipY - uy * head);
      if (arrows) {
        const baseX = tipX - ux * ARROW_LENGTH;
        const baseY = tipY - uy * ARROW_LENGTH;
        heads.moveTo(tipX, tipY);
        heads.lineTo(baseX - uy * ARROW_HALF_WIDTH, baseY + ux * ARROW_HALF_WIDTH);
        heads.lineTo(baseX + uy * ARROW_HALF_WIDTH, baseY - ux * ARROW_HALF_WIDTH);
        heads.closePath();
      }
    }
    g.globalAlpha = 0.45;
    g.strokeStyle = palette.primary;
    g.fillStyle = palette.primary;
    g.lineWidth = Math.max(1.5, 0.5 / k);
    g.stroke(lines);
    if (arrows) g.fill(heads);
    g.globalAlpha = 1;
    if (selection && 'edge' in selection) {
      const { source: s, target: t } = selection.edge;
      g.lineWidth = Math.max(3, 1.5 / k);
      g.beginPath();
      g.moveTo(s.x, s.y);
      g.lineTo(t.x, t.y);
      g.stroke();
    }

    // Nodes, one path per look; the outline only where it is visible at all.
    g.lineWidth = 2;
    const outlines = 2 * k >= 0.5;
    const visible: NoteNode[] = [];
    for (const look of looks.values()) {
      const circles = new Path2D();
      for (const node of look.nodes) {
        if (outside(node)) continue;
        visible.push(node);
        const r = drawnRadius(node);
        circles.moveTo(node.x + r, node.y);
        circles.arc(node.x, node.y, r, 0, 2 * Math.PI);
      }
      g.fillStyle = look.fill;
      g.fill(circles);
      if (outlines) {
        g.strokeStyle = look.stroke;
        g.stroke(circles);
      }
    }
    if (selection && 'node' in selection) {
      const { node } = selection;
      g.globalAlpha = 0.35;
      g.strokeStyle = palette.primary;
      g.lineWidth = Math.max(6, 3 / k);
      g.beginPath();
      g.arc(node.x, node.y, drawnRadius(node) + Math.max(4, 2 / k), 0, 2 * Math.PI);
      g.stroke();
      g.globalAlpha = 1;
    }

    if (13 * k >= LABEL_MIN_PX && visible.length <= LABEL_LIMIT) {
      g.font = font;
      g.textAlign = 'center';
      g.textBaseline = 'top';
      g.fillStyle = palette.text;
      for (const node of visible) if (node.label) g.fillText(node.label, node.x, node.y + node.radius + 6);
    }
  }

  // Hit testing works on a grid built for the positions and scale it was last asked at.
  let grid: { nodes: NodeGrid; k: number; tick: number } | null = null;
  let positionsChanged = 0;
  const nodeAt = (x: number, y: number): NoteNode | null => {
    const tick = simulation ? simulation.ticks : positionsChanged;
    if (!grid || grid.k !== view.k || grid.tick !== tick) {
      const k = view.k;
      const hit = (n: NoteNode) => Math.max(n.radius, MIN_HIT_PX / k);
      grid = { nodes: new NodeGrid(model.nodes, Math.max(64, (2 * MIN_HIT_PX) / k), hit), k, tick };
    }
    return grid.nodes.find(x, y);
  };

  const local = (event: MouseEvent) => {
    const box = canvas.getBoundingClientRect();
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

  let press: { px: number; py: number; node: NoteNode | null; moved: boolean; view: ViewTransform } | null = null;

  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0) return;
    const at = local(event);
    press = { px: at.px, py: at.py, node: nodeAt(at.x, at.y), moved: false, view };
    canvas.setPointerCapture(event.pointerId);
  };

  const onPointerMove = (event: PointerEvent) => {
    if (!press) return;
    const at = local(event);
    if (!press.moved && Math.hypot(at.px - press.px, at.py - press.py) < CLICK_SLOP_PX) return;
    press.moved = true;
    animation = null;
    const { node } = press;
    if (node) {
      // The note follows the pointer at once; the layout around it catches up tick by tick.
      userMovedView = true;
      node.x = at.x;
      node.y = at.y;
      if (simulation) {
        node.fx = at.x;
        node.fy = at.y;
        simulation.alphaTarget = 0.3;
        simulation.alpha = Math.max(simulation.alpha, 0.3);
        if (marks.graphState === 'drawn') marks.graphState = 'drawing';
      } else {
        positionsChanged++;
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
    if (moved && node && simulation) {
      node.fx = null;
      node.fy = null;
      simulation.alphaTarget = 0;
      schedule();
    }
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
  };

  // The placed layouts are shown at once and then brought into view. The force layout's starting
  // spiral is shown fitted at once, and the view follows the layout as it spreads.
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
    destroy: () => {
      destroyed = true;
      cancelAnimationFrame(frame);
      resizes.disconnect();
      canvas.remove();
      delete container.noteGraphProbe;
    },
  };
}
