// The force-directed layout run so that the page keeps answering while it settles. The renderer
// either ticks the simulation 300 times in one go (the page freezes for as long on a large
// library) or redraws every element after every tick. This one lets the simulation tick on its
// own timer, one tick per frame, and hands positions to the renderer only twice: after the
// first tick, so that the notes are on screen at once, and when the simulation has settled.
import { D3ForceLayout, ExtensionCategory, register } from '@antv/g6';

export const PROGRESSIVE_FORCE = 'progressive-force';

type Execute = D3ForceLayout['execute'];

export interface ProgressiveForceOptions {
  /** Called once the first positions have been handed to the renderer. */
  onFirstDraw?: () => void;
}

class ProgressiveForceLayout extends D3ForceLayout {
  async execute(...[data, options]: Parameters<Execute>): ReturnType<Execute> {
    const draw = options?.onTick;
    const { onFirstDraw } = (options ?? {}) as ProgressiveForceOptions;
    let drawn = false;
    await super.execute(data, {
      ...options,
      onTick: (layout) => {
        if (drawn || !draw) return;
        drawn = true;
        draw(layout);
        onFirstDraw?.();
      },
    });
    draw?.(this);
  }
}

let registered = false;

export function registerProgressiveForce(): void {
  if (registered) return;
  registered = true;
  register(ExtensionCategory.LAYOUT, PROGRESSIVE_FORCE, ProgressiveForceLayout);
}
