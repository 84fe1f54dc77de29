import { describe, expect, it } from 'vitest';
import { selectedNavPath } from './navigation';

describe('selectedNavPath', () => {
  it.each([
    { path: '/', selected: '/' },
    { path: '/notes', selected: '/notes' },
    { path: '/notes/12', selected: '/notes' },
    { path: '/tasks', selected: '/tasks' },
    { path: '/tags', selected: '/tags' },
    { path: '/trash', selected: undefined },
    { path: '/settings', selected: undefined },
  ])('$path highlights $selected', ({ path, selected }) => {
    expect(selectedNavPath(path)).toBe(selected);
  });
});
