// The force layout's own thread. The page hands it the notes and links once; it then ticks as fast
// as it can until the layout has cooled down, and after each stretch of about a frame's length
// sends the positions back, so the page's main thread only copies numbers and paints. While the
// user holds a note the layout stays warm; it then ticks once a frame, as a drag needs no more.
import type { LayoutCommand, LayoutReport } from './backgroundLayout';
import { ForceLayout } from './forceLayout';

/** The part of the worker's global scope used here (the page's type library describes a window). */
interface WorkerScope {
  onmessage: ((event: MessageEvent<LayoutCommand>) => void) | null;
  postMessage(message: LayoutReport, transfer: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;

/** Longest stretch of ticks between two reports, and the pace of ticks while a note is held. */
const STRETCH_MS = 16;

let layout: ForceLayout | null = null;
let scheduled = false;
// A message to itself comes back at once, where a zero timeout would be held back by the
// browser's minimum delay for nested timers, a few milliseconds each time.
const wake = new MessageChannel();
wake.port1.onmessage = run;

function schedule(delay: number) {
  if (scheduled) return;
  scheduled = true;
  if (delay > 0) setTimeout(run, delay);
  else wake.port2.postMessage(null);
}

function run() {
  scheduled = false;
  if (!layout || !layout.running) return;
  const held = layout.alphaTarget > 0;
  const started = performance.now();
  do layout.tick();
  while (!held && layout.running && performance.now() - started < STRETCH_MS);
  const x = layout.x.slice();
  const y = layout.y.slice();
  scope.postMessage({ x, y, ticks: layout.ticks, running: layout.running }, [x.buffer, y.buffer]);
  if (layout.running) schedule(held ? STRETCH_MS : 0);
}

scope.onmessage = ({ data: command }) => {
  switch (command.kind) {
    case 'start':
      layout = new ForceLayout(command.x, command.y, { sources: command.sources, targets: command.targets }, command.centre);
      break;
    case 'hold':
      layout?.hold(command.index, command.x, command.y);
      break;
    case 'release':
      layout?.release(command.index);
      break;
  }
  schedule(0);
};
