// The note graph as the drawing takes it: one node per note, one edge per link, with the look
// of each derived from the note's flags and its number of links.
import type { GraphData } from '../../api/types';

export type LayoutKind = 'force' | 'circular' | 'radial' | 'grid';

export const LAYOUT_CHOICES: readonly { value: LayoutKind; label: string }[] = [
  { value: 'force', label: '力导向' },
  { value: 'circular', label: '环形' },
  { value: 'radial', label: '径向' },
  { value: 'grid', label: '网格' },
];

/** The theme colours the drawing uses. */
export interface GraphPalette {
  primary: string;
  primaryBg: string;
  primaryBorder: string;
  warning: string;
  warningBorder: string;
  error: string;
  errorBorder: string;
  text: string;
}

/** A note on the canvas. Positions are in drawing units; NaN until a layout has placed it. */
export interface NoteNode {
  /** The note id as decimal text. */
  id: string;
  /** The title as shown under the node (cut to ten characters). */
  label: string;
  isDaily: boolean;
  isPinned: boolean;
  tagCount: number;
  linkCount: number;
  radius: number;
  /** Edges drawn at this node, in either direction. */
  degree: number;
  /** Position in the note list (newest first); the force layout's worker knows notes by it. */
  index: number;
  x: number;
  y: number;
}

export interface NoteEdge {
  /** "edge-" and the link's position in the list. */
  id: string;
  source: NoteNode;
  target: NoteNode;
}

export interface NoteGraphModel {
  nodes: NoteNode[];
  edges: NoteEdge[];
}

/** 20 px plus 6 px per link, between 20 and 52. */
export function nodeDiameter(linkCount: number): number {
  return Math.min(52, Math.max(20, 20 + 6 * linkCount));
}

/** Fill and outline: daily before pinned, pinned before popular (more than three links). */
export function nodeColors(node: Pick<NoteNode, 'isDaily' | 'isPinned' | 'linkCount'>, palette: GraphPalette) {
  if (node.isDaily) return { fill: palette.warning, stroke: palette.warningBorder };
  if (node.isPinned) return { fill: palette.error, stroke: palette.errorBorder };
  return { fill: node.linkCount > 3 ? palette.primary : palette.primaryBg, stroke: palette.primaryBorder };
}

/** The title cut to ten characters (not UTF-16 units) and "..." when longer. */
export function nodeLabel(title: string): string {
  const chars = Array.from(title);
  return chars.length > 10 ? `${chars.slice(0, 10).join('')}...` : title;
}

/**
 * Nodes in list order and edges in list order. A link whose end is not among the nodes (the
 * backend never sends one, but the drawing must not break on it) is left out; its position
 * still names the edges after it.
 */
export function toNoteGraph(data: GraphData): NoteGraphModel {
  const byId = new Map<number, NoteNode>();
  const nodes = data.nodes.map((note, index): NoteNode => {
    const node: NoteNode = {
      id: String(note.id),
      label: nodeLabel(note.title ?? ''),
      isDaily: Boolean(note.is_daily),
      isPinned: Boolean(note.is_pinned),
      tagCount: note.tag_count,
      linkCount: note.link_count,
      radius: nodeDiameter(note.link_count) / 2,
      degree: 0,
      index,
      x: Number.NaN,
      y: Number.NaN,
    };
    byId.set(note.id, node);
    return node;
  });
  const edges: NoteEdge[] = [];
  data.edges.forEach((link, position) => {
    const source = byId.get(link.source);
    const target = byId.get(link.target);
    if (!source || !target) return;
    source.degree++;
    if (target !== source) target.degree++;
    edges.push({ id: `edge-${position}`, source, target });
  });
  return { nodes, edges };
}
