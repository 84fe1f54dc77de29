// A small library of notes and links for the graph's unit tests.
import type { GraphData } from '../../api/types';

/** Notes 1..n with the given links, each link's ends counted in link_count. */
export function library(n: number, links: [number, number][]): GraphData {
  const counts = new Map<number, number>();
  for (const [a, b] of links) {
    counts.set(a, (counts.get(a) ?? 0) + 1);
    counts.set(b, (counts.get(b) ?? 0) + 1);
  }
  return {
    nodes: Array.from({ length: n }, (_, i) => ({ id: i + 1, title: `n${i + 1}`, is_daily: false, is_pinned: false, tag_count: 0, link_count: counts.get(i + 1) ?? 0 })),
    edges: links.map(([source, target]) => ({ source, target })),
  };
}
