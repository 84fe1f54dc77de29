// Paints one picture of the graph, a batch at a time: the caller runs batches within a frame's
// time and carries on in the next frame, so a picture of fifty thousand edges never holds up
// input for longer than a batch. The picture is of the positions copied when it was begun, even
// though the layout goes on moving the notes meanwhile.
import type { NoteEdge, NoteNode } from './graphModel';
import type { ViewTransform } from './graphView';

/** Labels are drawn only when their text is at least this many pixels high on screen. */
const LABEL_MIN_PX = 8;
const LABEL_LIMIT = 2500;
/** Nodes never shrink below this radius on screen, so a far view still shows every note. */
export const MIN_NODE_PX = 1.5;
/** Nodes smaller than this radius on screen are squares: the same to the eye, far quicker to fill. */
const SQUARE_BELOW_PX = 2.5;
/** With more edges than this in view they are one device pixel wide, many times quicker to draw. */
const HAIRLINES_ABOVE = 1500;
const ARROW_LENGTH = 8;
const ARROW_HALF_WIDTH = 4;
const EDGE_BATCH = 500;
const NODE_BATCH = 500;

export interface Look {
  fill: string;
  stroke: string;
  nodes: NoteNode[];
}

/** One element selected at a time, or none. */
export type Selection = { node: NoteNode } | { edge: NoteEdge } | null;

export interface Scene {
  nodes: readonly NoteNode[];
  edges: readonly NoteEdge[];
  looks: readonly Look[];
  /** Edge colour (45 % opaque) and label colour. */
  primary: string;
  text: string;
  font: string;
  selected: Selection;
  view: ViewTransform;
  /** Canvas size in CSS pixels and device pixels per CSS pixel. */
  width: number;
  height: number;
  ratio: number;
}

export function* paint(g: CanvasRenderingContext2D, scene: Scene): Generator<void, void, void> {
  const { view, ratio } = scene;
  const { k } = view;
  const xs = Float64Array.from(scene.nodes, (n) => n.x);
  const ys = Float64Array.from(scene.nodes, (n) => n.y);
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, g.canvas.width, g.canvas.height);
  g.setTransform(ratio * k, 0, 0, ratio * k, ratio * view.x, ratio * view.y);
  // What lies in view, in drawing units, with room for the largest node and its label.
  const margin = 60 + MIN_NODE_PX / k;
  const left = -view.x / k - margin;
  const top = -view.y / k - margin;
  const right = (scene.width - view.x) / k + margin;
  const bottom = (scene.height - view.y) / k + margin;
  const inView = (i: number) => xs[i] >= left && xs[i] <= right && ys[i] >= top && ys[i] <= bottom;
  const radius = (n: NoteNode) => Math.max(n.radius, MIN_NODE_PX / k);

  // Edges from the source's outline to the arrow's tip on the target's outline.
  const arrows = ARROW_LENGTH * k >= 2;
  const head = arrows ? ARROW_LENGTH : 0;
  const wide = Math.max(1.5, 0.5 / k);
  const hairline = Math.min(1.5, 1 / (k * ratio));
  let lineWidth = wide;
  let edgesInView = 0;
  g.strokeStyle = scene.primary;
  g.fillStyle = scene.primary;
  for (let from = 0; from < scene.edges.length; from += EDGE_BATCH) {
    const lines = new Path2D();
    const heads = new Path2D();
    for (const { source, target } of scene.edges.slice(from, from + EDGE_BATCH)) {
      const s = source.index;
      const t = target.index;
      if (s === t) {
        if (!inView(s)) continue;
        edgesInView++;
        const r = radius(source);
        lines.moveTo(xs[s] + r * 1.3, ys[s] - r * 0.7);
        lines.arc(xs[s] + r * 0.7, ys[s] - r * 0.7, r * 0.6, 0, 2 * Math.PI);
        continue;
      }
      const sx = xs[s];
      const sy = ys[s];
      const tx = xs[t];
      const ty = ys[t];
      if ((sx < left && tx < left) || (sx > right && tx > right) || (sy < top && ty < top) || (sy > bottom && ty > bottom)) continue;
      const dx = tx - sx;
      const dy = ty - sy;
      const length = Math.sqrt(dx * dx + dy * dy);
      const rs = radius(source);
      const rt = radius(target);
      if (!(length > rs + rt + head)) continue;
      edgesInView++;
      const ux = dx / length;
      const uy = dy / length;
      const tipX = tx - ux * rt;
      const tipY = ty - uy * rt;
      lines.moveTo(sx + ux * rs, sy + uy * rs);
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
    if (edgesInView > HAIRLINES_ABOVE) lineWidth = hairline;
    g.globalAlpha = 0.45;
    g.lineWidth = lineWidth;
    g.stroke(lines);
    if (arrows) g.fill(heads);
    g.globalAlpha = 1;
    yield;
  }
  if (scene.selected && 'edge' in scene.selected) {
    const { source, target } = scene.selected.edge;
    g.lineWidth = Math.max(3, 1.5 / k);
    g.beginPath();
    g.moveTo(xs[source.index], ys[source.index]);
    g.lineTo(xs[target.index], ys[target.index]);
    g.stroke();
  }

  // Nodes, one path per look and batch; the outline only where it can be seen at all.
  const outlines = 2 * k >= 0.5;
  const visible: NoteNode[] = [];
  for (const look of scene.looks) {
    for (let from = 0; from < look.nodes.length; from += NODE_BATCH) {
      const circles = new Path2D();
      g.fillStyle = look.fill;
      for (const node of look.nodes.slice(from, from + NODE_BATCH)) {
        const i = node.index;
        if (!inView(i)) continue;
        visible.push(node);
        const r = radius(node);
        if (r * k < SQUARE_BELOW_PX) {
          g.fillRect(xs[i] - r, ys[i] - r, 2 * r, 2 * r);
          continue;
        }
        circles.moveTo(xs[i] + r, ys[i]);
        circles.arc(xs[i], ys[i], r, 0, 2 * Math.PI);
      }
      g.fill(circles);
      if (outlines) {
        g.lineWidth = 2;
        g.strokeStyle = look.stroke;
        g.stroke(circles);
      }
      yield;
    }
  }
  if (scene.selected && 'node' in scene.selected) {
    const { node } = scene.selected;
    g.globalAlpha = 0.35;
    g.strokeStyle = scene.primary;
    g.lineWidth = Math.max(6, 3 / k);
    g.beginPath();
    g.arc(xs[node.index], ys[node.index], radius(node) + Math.max(4, 2 / k), 0, 2 * Math.PI);
    g.stroke();
    g.globalAlpha = 1;
  }

  if (13 * k >= LABEL_MIN_PX && visible.length <= LABEL_LIMIT) {
    g.font = scene.font;
    g.textAlign = 'center';
    g.textBaseline = 'top';
    g.fillStyle = scene.text;
    for (const node of visible) if (node.label) g.fillText(node.label, xs[node.index], ys[node.index] + node.radius + 6);
  }
}

/** The note being dragged and its edges, drawn over a picture painted before it moved. */
export interface HeldNote {
  node: NoteNode;
  edges: readonly NoteEdge[];
  fill: string;
  stroke: string;
  /** Edge colour. */
  primary: string;
  /** The view's scale; the context is already set to the view. */
  k: number;
}

export function paintHeld(g: CanvasRenderingContext2D, held: HeldNote): void {
  const { node, k } = held;
  g.globalAlpha = 0.45;
  g.strokeStyle = held.primary;
  g.lineWidth = Math.max(1.5, 0.5 / k);
  g.beginPath();
  for (const { source, target } of held.edges) {
    if (source === target) continue;
    g.moveTo(source.x, source.y);
    g.lineTo(target.x, target.y);
  }
  g.stroke();
  g.globalAlpha = 1;
  const r = Math.max(node.radius, MIN_NODE_PX / k);
  g.beginPath();
  g.arc(node.x, node.y, r, 0, 2 * Math.PI);
  g.fillStyle = held.fill;
  g.fill();
  if (2 * k >= 0.5) {
    g.lineWidth = 2;
    g.strokeStyle = held.stroke;
    g.stroke();
  }
}
