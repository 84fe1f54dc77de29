// The renderer behind the graph page: builds the drawing, runs the chosen layout in the page and
// answers the page's fit, centre and destroy.
import { Graph, type IPointerEvent } from '@antv/g6';
import type { GraphData } from '../../api/types';
import { PROGRESSIVE_FORCE, registerProgressiveForce } from './progressiveForce';
import { layoutOptions, nodeColors, nodeDiameter, nodeLabel, toRendererData, type GraphPalette, type LayoutKind, type NoteNodeData } from './graphModel';

export interface NoteGraph {
  fitView(): void;
  fitCenter(): void;
  destroy(): void;
}

const FIT_ANIMATION = { duration: 300, easing: 'ease-out' } as const;

export function createNoteGraph(
  container: HTMLElement,
  data: GraphData,
  layout: LayoutKind,
  palette: GraphPalette,
  onOpen: (id: string) => void,
): NoteGraph {
  registerProgressiveForce();
  const marks = container.dataset;
  const firstLayoutDrawn = () => (marks.firstLayout ??= String(performance.now()));
  delete marks.firstLayout;
  delete marks.drawnAt;
  const layoutSpec =
    layout === 'force'
      ? // Positions reach the drawing through the layout's own calls (see progressiveForce.ts).
        { ...layoutOptions(layout, data, PROGRESSIVE_FORCE), animation: true, onFirstDraw: firstLayoutDrawn }
      : layoutOptions(layout, data);
  const graph = new Graph({
    container,
    data: toRendererData(data),
    animation: false,
    autoFit: { type: 'view', options: { when: 'overflow', direction: 'both' }, animation: FIT_ANIMATION },
    node: {
      style: {
        size: (d) => nodeDiameter((d.data as NoteNodeData).linkCount),
        fill: (d) => nodeColors(d.data as NoteNodeData, palette).fill,
        stroke: (d) => nodeColors(d.data as NoteNodeData, palette).stroke,
        lineWidth: 2,
        labelText: (d) => nodeLabel((d.data as NoteNodeData).label),
        labelPlacement: 'bottom',
        labelOffsetY: 6,
        labelFontSize: 13,
        labelFontWeight: 500,
        labelFill: palette.text,
      },
    },
    edge: {
      style: {
        stroke: palette.primary,
        strokeOpacity: 0.45,
        lineWidth: 1.5,
        endArrow: true,
        endArrowSize: 8,
        endArrowFill: palette.primary,
      },
    },
    layout: layoutSpec,
    behaviors: ['drag-canvas', 'zoom-canvas', 'drag-element', { type: 'click-select', multiple: false }],
  });

  graph.on('node:dblclick', (event: IPointerEvent) => {
    const id = event.target && 'id' in event.target ? String(event.target.id) : '';
    if (id) onOpen(id);
  });

  let destroyed = false;
  // The canvas tells the browser tests and the benchmark how far the drawing has come.
  marks.graphState = 'drawing';
  graph.render().then(() => {
    if (destroyed) return;
    firstLayoutDrawn();
    marks.drawnAt = String(performance.now());
    marks.graphState = 'drawn';
  }).catch((err: unknown) => {
    if (!destroyed) console.error('the note graph failed to draw', err);
  });

  return {
    fitView: () => void graph.fitView(undefined, FIT_ANIMATION),
    fitCenter: () => void graph.fitCenter(FIT_ANIMATION),
    destroy: () => {
      destroyed = true;
      graph.destroy();
    },
  };
}
