// The note graph as the renderer takes it: one node per note, one edge per link, with the look
// of each derived from the note's flags and its number of links.
import type { EdgeData, GraphData as RendererData, LayoutOptions, NodeData } from '@antv/g6';
import type { GraphData, GraphNode } from '../../api/types';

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

export interface NoteNodeData extends Record<string, unknown> {
  label: string;
  isDaily: boolean;
  isPinned: boolean;
  tagCount: number;
  linkCount: number;
}

/** 20 px plus 6 px per link, between 20 and 52. */
export function nodeDiameter(linkCount: number): number {
  return Math.min(52, Math.max(20, 20 + 6 * linkCount));
}

/** Fill and outline: daily before pinned, pinned before popular (more than three links). */
export function nodeColors(node: Pick<NoteNodeData, 'isDaily' | 'isPinned' | 'linkCount'>, palette: GraphPalette) {
  if (node.isDaily) return { fill: palette.warning, stroke: palette.warningBorder };
  if (node.isPinned) return { fill: palette.error, stroke: palette.errorBorder };
  return { fill: node.linkCount > 3 ? palette.primary : palette.primaryBg, stroke: palette.primaryBorder };
}

/** The title cut to ten characters (not UTF-16 units) and "..." when longer. */
export function nodeLabel(title: string): string {
  const chars = Array.from(title);
  return chars.length > 10 ? `${chars.slice(0, 10).join('')}...` : title;
}

export function toRendererData(data: GraphData): RendererData {
  const nodes: NodeData[] = data.nodes.map((node: GraphNode) => ({
    id: String(node.id),
    data: {
      label: node.title,
      isDaily: node.is_daily,
      isPinned: node.is_pinned,
      tagCount: node.tag_count,
      linkCount: node.link_count,
    } satisfies NoteNodeData,
  }));
  const edges: EdgeData[] = data.edges.map((edge, index) => ({
    id: `edge-${index}`,
    source: String(edge.source),
    target: String(edge.target),
  }));
  return { nodes, edges };
}

/** The renderer's layout for a choice; the radial one centres on the most recently updated note. */
export function layoutOptions(kind: LayoutKind, data: GraphData, forceType = 'd3-force'): LayoutOptions {
  switch (kind) {
    case 'force':
      return {
        type: forceType,
        link: { distance: 110, strength: 0.5 },
        manyBody: { strength: -180 },
        collide: { radius: 48, strength: 0.9 },
        center: { strength: 0.08 },
      };
    case 'circular':
      return { type: 'circular' };
    case 'radial':
      return {
        type: 'radial',
        unitRadius: 110,
        preventOverlap: true,
        nodeSize: 50,
        focusNode: data.nodes.length > 0 ? String(data.nodes[0].id) : null,
      };
    case 'grid':
      return { type: 'grid' };
  }
}
