import dayjs from 'dayjs';
import { describe, expect, it } from 'vitest';
import type { Note } from '../../api/types';
import { visibleRows } from './NoteCards';
import { notesQuery } from './NotesPage';
import { dayLabel, groupByDay } from './NotesTimeline';

describe('notesQuery', () => {
  it.each([
    { args: [1, 20, '', null], query: { page: 1, page_size: 20 } },
    { args: [2, 50, ' 周报 ', null], query: { page: 2, page_size: 50, keyword: ' 周报 ' } },
    { args: [1, 20, '', '7'], query: { page: 1, page_size: 20, folder_id: 7 } },
    { args: [3, 20, 'x', '12'], query: { page: 3, page_size: 20, keyword: 'x', folder_id: 12 } },
  ] as const)('$query', ({ args, query }) => {
    expect(notesQuery(args[0], args[1], args[2], args[3])).toStrictEqual(query);
  });
});

describe('visibleRows', () => {
  it.each([
    { scrollTop: 0, view: 600, rows: 9, drawn: [0, 7] },
    { scrollTop: 1038, view: 600, rows: 9, drawn: [2, 9] },
    { scrollTop: 182 * 10, view: 600, rows: 40, drawn: [7, 17] },
    { scrollTop: 0, view: 364, rows: 2, drawn: [0, 2] },
    { scrollTop: 0, view: 0, rows: 0, drawn: [0, 0] },
  ])('top $scrollTop of $rows rows draws $drawn', ({ scrollTop, view, rows, drawn }) => {
    expect(visibleRows(scrollTop, view, rows)).toEqual(drawn);
  });
});

describe('timeline groups', () => {
  const note = (id: number, updated_at: string) => ({ id, updated_at }) as Note;

  it('groups by date in the order the dates first occur', () => {
    const groups = groupByDay([note(1, '2026-03-15 10:00:00'), note(2, '2026-03-14 23:00:00'), note(3, '2026-03-15 09:00:00')]);
    expect(groups.map((g) => [g.date, g.notes.map((n) => n.id)])).toEqual([
      ['2026-03-15', [1, 3]],
      ['2026-03-14', [2]],
    ]);
  });

  const today = dayjs('2026-03-01 00:30:00');
  it.each([
    ['2026-03-01', '今天'],
    ['2026-02-28', '昨天'],
    ['2026-02-27', '2026-02-27'],
    ['2026-03-02', '2026-03-02'],
  ])('%s is labelled %s', (date, label) => {
    expect(dayLabel(date, today)).toBe(label);
  });
});
