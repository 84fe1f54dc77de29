import { describe, expect, it } from 'vitest';
import type { Task } from '../../api/types';
import { filterPalettePages, moveSelection, PALETTE_PAGES } from './palettePages';
import { enqueueReminder, isReminderTask, snoozeDurationText } from './reminders';

describe('filterPalettePages', () => {
  it.each([
    { query: '', labels: PALETTE_PAGES.map((p) => p.label) },
    { query: '   ', labels: PALETTE_PAGES.map((p) => p.label) },
    // "/settings" contains the text although the label does not.
    { query: 'set', labels: ['设置'] },
    { query: ' SET ', labels: ['设置'] },
    { query: 'f1', labels: ['快捷键 (F1)'] },
    // "/daily" contains "ai" too.
    { query: 'ai', labels: ['每日笔记', 'AI 助手'] },
    { query: '笔记', labels: ['笔记列表', '每日笔记'] },
    { query: '/', labels: PALETTE_PAGES.filter((p) => p.path.includes('/')).map((p) => p.label) },
    { query: '#', labels: ['快捷键 (F1)'] },
    { query: 'tasks', labels: [] },
    { query: '不存在', labels: [] },
  ])('"$query"', ({ query, labels }) => {
    expect(filterPalettePages(query).map((p) => p.label)).toEqual(labels);
  });
});

describe('moveSelection', () => {
  it.each([
    { index: 0, step: 1 as const, count: 3, next: 1 },
    { index: 2, step: 1 as const, count: 3, next: 0 },
    { index: 0, step: -1 as const, count: 3, next: 2 },
    { index: 1, step: -1 as const, count: 3, next: 0 },
    { index: 0, step: 1 as const, count: 1, next: 0 },
    { index: 0, step: -1 as const, count: 0, next: 0 },
  ])('$index by $step of $count → $next', ({ index, step, count, next }) => {
    expect(moveSelection(index, step, count)).toBe(next);
  });
});

describe('snoozeDurationText', () => {
  it.each([
    { minutes: 5, text: '5 分钟' },
    { minutes: 15, text: '15 分钟' },
    { minutes: 59, text: '59 分钟' },
    { minutes: 60, text: '1 小时' },
    { minutes: 89, text: '1 小时' },
    { minutes: 90, text: '2 小时' },
    { minutes: 1439, text: '24 小时' },
    { minutes: 1440, text: '1 天' },
    { minutes: 2160, text: '2 天' },
  ])('$minutes → $text', ({ minutes, text }) => {
    expect(snoozeDurationText(minutes)).toBe(text);
  });
});

function task(id: number, title = `task ${id}`): Task {
  return {
    id,
    title,
    description: null,
    priority: 1,
    important: false,
    status: 0,
    due_date: null,
    completed_at: null,
    created_at: '',
    updated_at: '',
    remind_before_minutes: null,
    reminded_at: null,
    links: [],
  };
}

describe('enqueueReminder', () => {
  it.each([
    { name: 'arrival order', arrivals: [3, 1, 2], ids: [3, 1, 2] },
    { name: 'the same task twice is queued once', arrivals: [1, 1], ids: [1] },
    { name: 'a repeat later in the stream keeps the first place', arrivals: [1, 2, 1, 3, 2], ids: [1, 2, 3] },
  ])('$name', ({ arrivals, ids }) => {
    const queue = arrivals.reduce<Task[]>((q, id) => enqueueReminder(q, task(id)), []);
    expect(queue.map((t) => t.id)).toEqual(ids);
  });

  it('keeps the first copy of a repeated task', () => {
    const queue = enqueueReminder(enqueueReminder([], task(1, 'old')), task(1, 'new'));
    expect(queue.map((t) => t.title)).toEqual(['old']);
  });
});

describe('isReminderTask', () => {
  it.each([
    { name: 'a task', payload: task(1), ok: true },
    { name: 'null', payload: null, ok: false },
    { name: 'a text', payload: 'task', ok: false },
    { name: 'no id', payload: { title: 'x' }, ok: false },
    { name: 'an id as text', payload: { id: '1', title: 'x' }, ok: false },
  ])('$name', ({ payload, ok }) => {
    expect(isReminderTask(payload)).toBe(ok);
  });
});
