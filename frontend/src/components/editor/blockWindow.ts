// The blocks of a long note more than a few screens from the view are set aside altogether (at
// the height they last had) and only those nearer are left to the browser to lay out and draw.
// Without it the browser checks each of thousands of blocks on every frame for whether it came
// near the view: a third of each key press in a long note.
import { Extension } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';

// Blocks left to the browser on each side of those within a screen of the view: the window moves
// only when the view comes this close to its end.
const SPARE_BLOCKS = 120;
let blockWindows = 0;

/** The first of `blocks` (laid out top to bottom) whose `edge` lies below `y`, or their count. */
function firstBelow(blocks: HTMLCollection, edge: 'top' | 'bottom', y: number): number {
  let low = 0;
  let high = blocks.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (blocks[middle].getBoundingClientRect()[edge] > y) high = middle;
    else low = middle + 1;
  }
  return low;
}

/** The blocks of one editor's document that the browser is left to draw when near the view. */
class BlockWindow {
  private readonly style = document.createElement('style');
  private readonly id = String(++blockWindows);
  private frame = 0;
  private shown: { from: number; to: number } | null = null;

  constructor(private readonly view: EditorView) {
    view.dom.setAttribute('data-block-window', this.id);
    document.head.append(this.style);
    document.addEventListener('scroll', this.schedule, { capture: true, passive: true });
    window.addEventListener('resize', this.schedule);
    this.schedule();
  }

  update(): void {
    this.schedule();
  }

  destroy(): void {
    cancelAnimationFrame(this.frame);
    document.removeEventListener('scroll', this.schedule, { capture: true });
    window.removeEventListener('resize', this.schedule);
    this.style.remove();
  }

  private readonly schedule = () => {
    if (!this.frame) this.frame = requestAnimationFrame(this.place);
  };

  private readonly place = () => {
    this.frame = 0;
    const dom = this.view.dom;
    if (this.view.isDestroyed || !dom.isConnected || !dom.classList.contains('note-editor-content-long')) {
      if (this.shown) this.style.textContent = '';
      this.shown = null;
      return;
    }
    const blocks = dom.children;
    const screen = window.innerHeight;
    const first = firstBelow(blocks, 'bottom', -screen);
    const last = firstBelow(blocks, 'top', 2 * screen);
    if (this.shown && first >= this.shown.from && last <= this.shown.to) return;
    const from = Math.max(0, first - SPARE_BLOCKS);
    const to = Math.min(blocks.length, last + SPARE_BLOCKS);
    this.shown = { from, to };
    const scope = `.note-editor-content-long[data-block-window="${this.id}"] > :not(.image-resize-wrapper)`;
    this.style.textContent =
      `${scope} { content-visibility: hidden; }\n` + `${scope}:nth-child(n+${from + 1}):nth-child(-n+${to}) { content-visibility: auto; }`;
  };
}

/**
 * In a long note the browser checks each block on every frame for whether it came near the view,
 * to lay out and draw only those: with thousands of blocks that was a third of each key press.
 * Blocks more than a few screens away are set aside altogether (at the height they last had), and
 * only those nearer are left to the browser; the window follows scrolling and edits.
 */
export const BlocksNearView = Extension.create({
  name: 'blocksNearView',
  addProseMirrorPlugins() {
    return [new Plugin({ key: new PluginKey('blocksNearView'), view: (view) => new BlockWindow(view) })];
  },
});
