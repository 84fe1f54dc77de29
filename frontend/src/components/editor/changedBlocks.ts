import type { Node as ProseMirrorNode } from '@tiptap/pm/model';
import type { Transaction } from '@tiptap/pm/state';
import { type Decoration, DecorationSet } from '@tiptap/pm/view';

/** The ranges of the new document that a transaction wrote, widened by one position each way. */
export function changedRanges(tr: Transaction): Array<[number, number]> {
  const ranges: Array<[number, number]> = [];
  const maps = tr.mapping.maps;
  maps.forEach((map, index) => {
    const later = tr.mapping.slice(index + 1);
    map.forEach((_oldFrom, _oldTo, from, to) => {
      ranges.push([later.map(from, -1), later.map(to, 1)]);
    });
  });
  const size = tr.doc.content.size;
  return ranges.map(([from, to]) => [Math.max(0, Math.min(from, to) - 1), Math.min(size, Math.max(from, to) + 1)]);
}

/**
 * A decoration set brought up to date after `tr` by redoing only the text blocks the transaction
 * touched: their old decorations are dropped and `decorateBlock` gives their new ones. Typing in
 * a long note then costs the block typed in, not the whole document.
 */
export function redecorateChangedBlocks(
  set: DecorationSet,
  tr: Transaction,
  decorateBlock: (block: ProseMirrorNode, pos: number) => Decoration[],
): DecorationSet {
  let next = set.map(tr.mapping, tr.doc);
  const seen = new Set<number>();
  const stale: Decoration[] = [];
  const fresh: Decoration[] = [];
  for (const [from, to] of changedRanges(tr)) {
    tr.doc.nodesBetween(from, to, (node, pos) => {
      if (!node.isTextblock) return true;
      if (!seen.has(pos)) {
        seen.add(pos);
        stale.push(...next.find(pos + 1, pos + node.nodeSize - 1));
        fresh.push(...decorateBlock(node, pos));
      }
      return false;
    });
  }
  if (stale.length > 0) next = next.remove(stale);
  if (fresh.length > 0) next = next.add(tr.doc, fresh);
  return next;
}

/** The decorations of every text block of a document. */
export function decorateAllBlocks(doc: ProseMirrorNode, decorateBlock: (block: ProseMirrorNode, pos: number) => Decoration[]): DecorationSet {
  const decorations: Decoration[] = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    decorations.push(...decorateBlock(node, pos));
    return false;
  });
  return DecorationSet.create(doc, decorations);
}
