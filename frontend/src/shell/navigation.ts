/** Sidebar navigation, in display order. Settings has no entry here: it sits in the header. */
export const NAV_PATHS = ['/', '/notes', '/search', '/daily', '/tags', '/tasks', '/graph', '/ai', '/about'] as const;

export type NavPath = (typeof NAV_PATHS)[number];

/**
 * The navigation entry to highlight: the first whose path starts the current path, except the
 * home entry, which only matches the home path itself (so /notes/12 highlights the notes entry).
 */
export function selectedNavPath(pathname: string): NavPath | undefined {
  return NAV_PATHS.find((path) => (path === '/' ? pathname === '/' : pathname.startsWith(path)));
}
