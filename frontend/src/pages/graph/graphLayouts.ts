// The circular, radial and grid layouts, each placed in one pass linear in the size of the graph
// (the force-directed one is in forceLayout.ts). They place the drawing in the canvas's own
// coordinates, around the middle of the canvas, as it is first shown before any fitting.
import type { NoteGraphModel, NoteNode } from './graphModel';

export interface Viewport {
  width: number;
  height: number;
}

/** Nodes on one circle in list order, starting at 3 o'clock, clockwise on screen. */
export function circularLayout(nodes: readonly NoteNode[], viewport: Viewport): void {
  const cx = viewport.width / 2;
  const cy = viewport.height / 2;
  if (nodes.length === 1) {
    nodes[0].x = cx;
    nodes[0].y = cy;
    return;
  }
  // Half the canvas, as far as the circle is long enough for the nodes side by side; a large
  // library gets a larger circle rather than nodes piled on each other.
  const perimeter = nodes.reduce((sum, node) => sum + 2 * node.radius + 4, 0);
  const radius = Math.max(Math.min(viewport.width, viewport.height) / 2, perimeter / (2 * Math.PI));
  const step = (2 * Math.PI) / nodes.length;
  nodes.forEach((node, i) => {
    node.x = cx + Math.cos(i * step) * radius;
    node.y = cy + Math.sin(i * step) * radius;
  });
}

/** The most linked notes first, row by row, in as many columns as suit the canvas's shape. */
export function gridLayout(nodes: readonly NoteNode[], viewport: Viewport): void {
  const { rows, cols } = gridShape(nodes.length, viewport);
  const widest = nodes.reduce((max, node) => Math.max(max, 2 * node.radius), 0) + GRID_SPACING;
  const cellWidth = Math.max(viewport.width / cols, widest);
  const cellHeight = Math.max(viewport.height / rows, widest);
  const order = [...nodes].sort((a, b) => b.degree - a.degree || a.index - b.index);
  order.forEach((node, i) => {
    node.x = (i % cols) * cellWidth + cellWidth / 2;
    node.y = Math.floor(i / cols) * cellHeight + cellHeight / 2;
  });
}

const GRID_SPACING = 10;

/** Rows and columns in the canvas's proportions, as few spare cells as possible. */
export function gridShape(cells: number, viewport: Viewport): { rows: number; cols: number } {
  if (cells <= 1) return { rows: 1, cols: 1 };
  const splits = Math.sqrt((cells * viewport.height) / viewport.width);
  const rows = Math.max(1, Math.round(splits));
  const cols = Math.max(1, Math.round((viewport.width / viewport.height) * splits));
  let small = Math.min(rows, cols);
  let large = Math.max(rows, cols);
  if (small * large > cells) {
    // Rounded up: drop a spare line, from the short side first as that drops the most cells.
    if ((small - 1) * large >= cells) small--;
    else if ((large - 1) * small >= cells) large--;
  } else {
    // Rounded down: lengthen the long side first, as that adds the fewest spare cells.
    while (small * large < cells) {
      if ((large + 1) * small >= cells) large++;
      else small++;
    }
  }
  return rows <= cols ? { rows: small, cols: large } : { rows: large, cols: small };
}

export const RADIAL_UNIT = 110;
export const RADIAL_NODE_SIZE = 50;

/**
 * Rings around `focus` by distance in links (either direction): ring k lies at least k unit radii
 * out and is long enough for its nodes 50 px apart. Each ring keeps the order of the ring inside
 * it, so a note sits near the one that reached it. Notes not connected to the focus share one
 * outer ring.
 */
export function radialLayout(model: NoteGraphModel, focus: NoteNode, viewport: Viewport): void {
  const neighbours = adjacency(model);
  const ring = new Int32Array(model.nodes.length).fill(-1);
  ring[focus.index] = 0;
  const rings: NoteNode[][] = [[focus]];
  for (let k = 0; rings[k].length > 0; k++) {
    const next: NoteNode[] = [];
    for (const node of rings[k]) {
      for (const other of neighbours[node.index]) {
        if (ring[other.index] >= 0) continue;
        ring[other.index] = k + 1;
        next.push(other);
      }
    }
    rings.push(next);
  }
  rings.pop();
  const unreached = model.nodes.filter((node) => ring[node.index] < 0);
  if (unreached.length > 0) rings.push(unreached);

  const cx = viewport.width / 2;
  const cy = viewport.height / 2;
  focus.x = cx;
  focus.y = cy;
  let radius = 0;
  for (let k = 1; k < rings.length; k++) {
    const members = rings[k];
    radius = Math.max(k * RADIAL_UNIT, radius + RADIAL_UNIT, (members.length * RADIAL_NODE_SIZE) / (2 * Math.PI));
    const step = (2 * Math.PI) / members.length;
    members.forEach((node, i) => {
      node.x = cx + Math.cos(i * step) * radius;
      node.y = cy + Math.sin(i * step) * radius;
    });
  }
}

function adjacency(model: NoteGraphModel): NoteNode[][] {
  const neighbours: NoteNode[][] = model.nodes.map(() => []);
  for (const { source, target } of model.edges) {
    if (source === target) continue;
    neighbours[source.index].push(target);
    neighbours[target.index].push(source);
  }
  return neighbours;
}
