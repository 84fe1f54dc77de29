import { describe, expect, it } from 'vitest';
import type { DailyWritingStat, Note, TaskStats } from '../../api/types';
import { searchRoute, splitNotes, todoSuffix, trendBars } from './dashboard';

function note(id: number, is_pinned: boolean): Note {
  return {
    id,
    title: `n${id}`,
    content: '',
    folder_id: null,
    is_daily: false,
    daily_date: null,
    is_pinned,
    word_count: 0,
    created_at: '',
    updated_at: '',
    source_file_path: null,
    source_file_type: null,
  };
}

/** Notes 1..n, newest first, with the listed ids pinned. */
const page = (n: number, pinned: number[]) => Array.from({ length: n }, (_, i) => note(i + 1, pinned.includes(i + 1)));

describe('splitNotes', () => {
  it.each([
    { name: 'nothing loaded', notes: page(0, []), pinned: [], recent: [] },
    { name: 'a few unpinned', notes: page(3, []), pinned: [], recent: [1, 2, 3] },
    { name: 'at most six recent of eight unpinned', notes: page(8, []), pinned: [], recent: [1, 2, 3, 4, 5, 6] },
    { name: 'seven unpinned still six', notes: page(8, [4]), pinned: [4], recent: [1, 2, 3, 5, 6, 7] },
    { name: 'eight pinned leave no recent', notes: page(8, [1, 2, 3, 4, 5, 6, 7, 8]), pinned: [1, 2, 3, 4, 5, 6, 7, 8], recent: [] },
  ])('$name', ({ notes, pinned, recent }) => {
    const split = splitNotes(notes);
    expect(split.pinned.map((n) => n.id)).toEqual(pinned);
    expect(split.recent.map((n) => n.id)).toEqual(recent);
  });
});

const day = (date: string, word_count: number, note_count = 1): DailyWritingStat => ({ date, note_count, word_count });

describe('trendBars', () => {
  it.each([
    { name: 'no days', stats: [], heights: [], opacities: [] },
    { name: 'a single day is a full bar', stats: [day('2026-12-14', 37)], heights: [64], opacities: [0.7] },
    { name: 'a day without words is a faint stub', stats: [day('2026-12-14', 0)], heights: [2], opacities: [0.15] },
    {
      name: 'scaled against the busiest day, with a floor of 2 px',
      stats: [day('2026-12-01', 100), day('2026-12-02', 50), day('2026-12-03', 1), day('2026-12-04', 0)],
      heights: [64, 32, 2, 2],
      opacities: [0.7, 0.7, 0.7, 0.15],
    },
  ])('$name', ({ stats, heights, opacities }) => {
    const bars = trendBars(stats);
    expect(bars.map((b) => b.height)).toEqual(heights);
    expect(bars.map((b) => b.opacity)).toEqual(opacities);
  });

  it('labels each bar without the year and sums it up in the tooltip', () => {
    expect(trendBars([day('2026-03-09', 120, 2)])[0]).toMatchObject({ label: '03-09', tooltip: '2026-03-09: 2 篇, 120 字' });
  });
});

const stats = (urgentTodo: number, overdue: number): TaskStats => ({ totalTodo: 9, totalDone: 0, urgentTodo, overdue, dueToday: 0 });

describe('todoSuffix', () => {
  it.each([
    { name: 'not loaded', value: null, suffix: null },
    { name: 'nothing pressing', value: stats(0, 0), suffix: null },
    { name: 'urgent wins over overdue', value: stats(2, 5), suffix: { kind: 'urgent', count: 2 } },
    { name: 'overdue only', value: stats(0, 3), suffix: { kind: 'overdue', count: 3 } },
  ])('$name', ({ value, suffix }) => {
    expect(todoSuffix(value)).toEqual(suffix);
  });
});

describe('searchRoute', () => {
  it.each([
    { text: '', route: null },
    { text: '   ', route: null },
    { text: ' 会议 ', route: '/search?q=%E4%BC%9A%E8%AE%AE' },
    { text: 'a&b #c?', route: '/search?q=a%26b%20%23c%3F' },
  ])('"$text"', ({ text, route }) => {
    expect(searchRoute(text)).toBe(route);
  });
});
