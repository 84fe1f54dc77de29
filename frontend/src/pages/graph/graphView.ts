// What the pointer is over and where the view looks: hit testing of nodes and edges, and the
// transform that fits or centres the drawing in the canvas.
import type { Viewport } from './graphLayouts';
import type { NoteEdge, NoteNode } from './graphModel';

/** Screen position = drawing position × k + (x, y). */
export interface ViewTransform {
  k: number;
  x: number;
  y: number;
}

export interface Bounds {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

/** Space under a node for its label (6 px gap, 13 px text). */
const LABEL_ROOM = 19;

/** The box around every node and its label, or null when no node has a position. */
export function drawingBounds(nodes: readonly NoteNode[]): Bounds | null {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const { x, y, radius } of nodes) {
    if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
    minX = Math.min(minX, x - radius);
    maxX = Math.max(maxX, x + radius);
    minY = Math.min(minY, y - radius);
    maxY = Math.max(maxY, y + radius + LABEL_ROOM);
  }
  return minX <= maxX ? { minX, minY, maxX, maxY } : null;
}

export const MIN_ZOOM = 1e-4;
export const MAX_ZOOM = 5;
/** Fitting never enlarges beyond this: a handful of notes would otherwise fill the screen. */
const FIT_MAX_ZOOM = 2;
const FIT_PADDING = 16;

/**
 * How the view moves to show the drawing:
 * - "view": scaled so that the whole drawing fits (fit-to-view);
 * - "auto": scaled down to fit only when the drawing is larger than the canvas in both width and
 *   height, otherwise only centred (the automatic fit after a layout);
 * - "center": centred at the current scale (fit-to-centre).
 */
export type FitMode = 'view' | 'auto' | 'center';

export function fitTransform(bounds: Bounds, viewport: Viewport, current: ViewTransform, mode: FitMode): ViewTransform {
  const width = bounds.maxX - bounds.minX;
  const height = bounds.maxY - bounds.minY;
  const room = {
    width: Math.max(1, viewport.width - 2 * FIT_PADDING),
    height: Math.max(1, viewport.height - 2 * FIT_PADDING),
  };
  const fitted = Math.min(room.width / Math.max(width, 1e-9), room.height / Math.max(height, 1e-9), FIT_MAX_ZOOM);
  let k = current.k;
  if (mode === 'view' || (mode === 'auto' && width * k > viewport.width && height * k > viewport.height)) k = fitted;
  k = clampZoom(k);
  return {
    k,
    x: viewport.width / 2 - ((bounds.minX + bounds.maxX) / 2) * k,
    y: viewport.height / 2 - ((bounds.minY + bounds.maxY) / 2) * k,
  };
}

export function clampZoom(k: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, k));
}

/** Zooms by `factor` keeping the drawing point under (px, py) where it is on screen. */
export function zoomAround(view: ViewTransform, px: number, py: number, factor: number): ViewTransform {
  const k = clampZoom(view.k * factor);
  const applied = k / view.k;
  return { k, x: px - (px - view.x) * applied, y: py - (py - view.y) * applied };
}

/**
 * The node whose circle (of `hitRadius`) holds the point, the one with the nearest centre when
 * several do. Nodes are looked for only on a press or a double click, and while the layout runs
 * their places change on every tick: one pass over them costs far less than building any index.
 */
export function nodeAt(nodes: readonly NoteNode[], x: number, y: number, hitRadius: (node: NoteNode) => number): NoteNode | null {
  let best: NoteNode | null = null;
  let bestDistance = Infinity;
  for (const node of nodes) {
    const distance = Math.hypot(node.x - x, node.y - y);
    if (distance <= hitRadius(node) && distance < bestDistance) {
      best = node;
      bestDistance = distance;
    }
  }
  return best;
}

/**
 * The edge passing within `tolerance` of the point, the nearest one when several do. Edges are
 * looked for only on a click, so a pass over all of them is quick enough.
 */
export function edgeAt(edges: readonly NoteEdge[], x: number, y: number, tolerance: number): NoteEdge | null {
  let best: NoteEdge | null = null;
  let bestDistance = tolerance;
  for (const edge of edges) {
    if (edge.source === edge.target) continue;
    const distance = distanceToSegment(x, y, edge.source, edge.target);
    if (distance <= bestDistance) {
      best = edge;
      bestDistance = distance;
    }
  }
  return best;
}

function distanceToSegment(px: number, py: number, a: NoteNode, b: NoteNode): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const lengthSquared = dx * dx + dy * dy;
  const t = lengthSquared > 0 ? Math.min(1, Math.max(0, ((px - a.x) * dx + (py - a.y) * dy) / lengthSquared)) : 0;
  return Math.hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}
