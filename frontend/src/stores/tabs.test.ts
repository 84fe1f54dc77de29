import { beforeEach, describe, expect, it } from 'vitest';
import { useTabStore } from './tabs';

const store = () => useTabStore.getState();
const ids = () => store().tabs.map((t) => t.id);

/** Opens notes with the given ids, in order, then makes `active` the active one. */
function setup(open: number[], active: number | null) {
  useTabStore.setState({ tabs: [], activeId: null });
  for (const id of open) store().openTab({ id, title: `note ${id}` });
  useTabStore.setState({ activeId: active });
}

beforeEach(() => setup([], null));

describe('openTab', () => {
  it('appends new notes in opening order and activates the last one', () => {
    setup([3, 1, 2], 2);
    expect(ids()).toEqual([3, 1, 2]);
    expect(store().activeId).toBe(2);
  });

  it('reopening a note keeps its position and dirty flag but takes the new title and type', () => {
    setup([1, 2, 3], 3);
    store().setTabDirty(1, true);
    store().openTab({ id: 1, title: 'renamed', sourceFileType: 'pdf' });
    expect(ids()).toEqual([1, 2, 3]);
    expect(store().tabs[0]).toEqual({ id: 1, title: 'renamed', sourceFileType: 'pdf', dirty: true });
    expect(store().activeId).toBe(1);
  });
});

describe('closeTab', () => {
  it.each([
    { name: 'active in the middle: the tab to its right', open: [1, 2, 3, 4, 5], active: 3, close: 3, next: 4 },
    { name: 'active at the end: the tab before it', open: [1, 2, 3, 4, 5], active: 5, close: 5, next: 4 },
    { name: 'active first: the new first tab', open: [1, 2, 3], active: 1, close: 1, next: 2 },
    { name: 'the only tab: none', open: [7], active: 7, close: 7, next: null },
    { name: 'an inactive tab: the active one stays', open: [1, 2, 3], active: 1, close: 3, next: 1 },
    { name: 'an id that is not open: nothing changes', open: [1, 2], active: 2, close: 9, next: 2 },
  ])('$name', ({ open, active, close, next }) => {
    setup(open, active);
    expect(store().closeTab(close)).toBe(next);
    expect(store().activeId).toBe(next);
    expect(ids()).toEqual(open.filter((id) => id !== close));
  });
});

describe('closeTabsByIds', () => {
  it.each([
    { name: 'active among the closed: the first remaining tab at or past its old place', open: [1, 2, 3, 4], active: 3, close: [2, 3], next: 1 },
    { name: 'the count of removed tabs shifts the place back', open: [1, 2, 3, 4, 5], active: 2, close: [2], next: 1 },
    { name: 'two removed before the active place', open: [1, 2, 3, 4, 5], active: 4, close: [1, 4], next: 3 },
    { name: 'active first: the tab after it', open: [1, 2, 3], active: 1, close: [1], next: 2 },
    { name: 'nothing after it: the last remaining tab', open: [1, 2, 3, 4], active: 4, close: [3, 4], next: 2 },
    { name: 'every tab: none', open: [1, 2], active: 1, close: [1, 2], next: null },
    { name: 'active not among the closed: it stays', open: [1, 2, 3, 4], active: 4, close: [1, 2], next: 4 },
    { name: 'ids that are not open count for nothing', open: [1, 2, 3, 4], active: 3, close: [3, 8, 9], next: 2 },
  ])('$name', ({ open, active, close, next }) => {
    setup(open, active);
    expect(store().closeTabsByIds(close)).toBe(next);
    expect(store().activeId).toBe(next);
    expect(ids()).toEqual(open.filter((id) => !close.includes(id)));
  });
});

describe('closing groups of tabs', () => {
  it.each([
    { name: 'others: only that tab is left, and it is active', act: () => store().closeOtherTabs(2), open: [1, 2, 3], active: 3, tabs: [2], next: 2 },
    { name: 'others of a tab that is not open: nothing changes', act: () => store().closeOtherTabs(9), open: [1, 2], active: 1, tabs: [1, 2], next: 1 },
    { name: 'to the right, active kept when it stays', act: () => store().closeTabsToRight(3), open: [1, 2, 3, 4, 5], active: 1, tabs: [1, 2, 3], next: 1 },
    { name: 'to the right, active closed: that tab becomes active', act: () => store().closeTabsToRight(2), open: [1, 2, 3, 4], active: 4, tabs: [1, 2], next: 2 },
    { name: 'all', act: () => store().closeAllTabs(), open: [1, 2, 3], active: 2, tabs: [], next: null },
  ])('$name', ({ act, open, active, tabs, next }) => {
    setup(open, active);
    act();
    expect(ids()).toEqual(tabs);
    expect(store().activeId).toBe(next);
  });
});

it('title and dirty updates touch only their tab', () => {
  setup([1, 2], 1);
  store().updateTabTitle(2, 'new');
  store().setTabDirty(2, true);
  expect(store().tabs).toEqual([
    { id: 1, title: 'note 1', sourceFileType: undefined, dirty: false },
    { id: 2, title: 'new', sourceFileType: undefined, dirty: true },
  ]);
});
