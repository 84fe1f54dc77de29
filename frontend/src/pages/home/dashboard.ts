import type { DailyWritingStat, Note, TaskStats } from '../../api/types';

export const RECENT_LIMIT = 6;
const BAR_MAX_PX = 64;
const BAR_MIN_PX = 2;

/** The loaded page of newest notes as the dashboard lists it: all pinned ones, then up to six others. */
export function splitNotes(notes: readonly Note[]): { pinned: Note[]; recent: Note[] } {
  return {
    pinned: notes.filter((n) => n.is_pinned),
    recent: notes.filter((n) => !n.is_pinned).slice(0, RECENT_LIMIT),
  };
}

export interface TrendBar {
  date: string;
  /** The date without its year, "MM-DD". */
  label: string;
  height: number;
  opacity: number;
  tooltip: string;
}

/** One bar per day, scaled against the busiest day; a day without words keeps a faint stub. */
export function trendBars(stats: readonly DailyWritingStat[]): TrendBar[] {
  const max = Math.max(1, ...stats.map((s) => s.word_count));
  return stats.map((s) => ({
    date: s.date,
    label: s.date.slice(5),
    height: Math.max((s.word_count / max) * BAR_MAX_PX, BAR_MIN_PX),
    opacity: s.word_count > 0 ? 0.7 : 0.15,
    tooltip: `${s.date}: ${s.note_count} 篇, ${s.word_count} 字`,
  }));
}

export type TodoSuffix = { kind: 'urgent'; count: number } | { kind: 'overdue'; count: number } | null;

/** What the to-do counter adds: urgent tasks first, else overdue ones, else nothing. */
export function todoSuffix(stats: TaskStats | null): TodoSuffix {
  if (!stats) return null;
  if (stats.urgentTodo > 0) return { kind: 'urgent', count: stats.urgentTodo };
  if (stats.overdue > 0) return { kind: 'overdue', count: stats.overdue };
  return null;
}

/** The search page's address for a search typed on the dashboard, or null when there is nothing to search. */
export function searchRoute(text: string): string | null {
  const q = text.trim();
  return q === '' ? null : `/search?q=${encodeURIComponent(q)}`;
}
