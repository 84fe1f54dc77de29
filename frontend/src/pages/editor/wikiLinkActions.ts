// What the editor page does with wiki links: store them as note links on save, and follow them
// on a click.
import type { Note } from '../../api/types';
import { wikiLinkTitlesOf } from '../../components/editor/wikiLinks';

export interface WikiLinkBackend {
  findNoteIdByTitleLoose(title: string): Promise<number | null>;
  syncNoteLinks(sourceId: number, targetIds: number[]): Promise<void>;
  searchLinkTargets(keyword: string, limit?: number): Promise<Array<[number, string]>>;
  getNote(id: number): Promise<Note>;
}

/**
 * Resolves the body's wiki links to notes, one title after another, and stores them as the
 * note's outgoing links. Returns the titles that matched no note. The save has already
 * succeeded, so a failed link write is not reported.
 */
export async function syncWikiLinks(backend: WikiLinkBackend, noteId: number, body: string): Promise<string[]> {
  const titles = wikiLinkTitlesOf(body);
  const targets: number[] = [];
  const unmatched: string[] = [];
  for (const title of titles) {
    try {
      const id = await backend.findNoteIdByTitleLoose(title);
      if (id === null) unmatched.push(title);
      else targets.push(id);
    } catch {
      unmatched.push(title);
    }
  }
  await backend.syncNoteLinks(noteId, targets).catch(() => {});
  return unmatched;
}

export type WikiLinkClickOutcome =
  | { kind: 'open'; id: number }
  | { kind: 'nearest'; id: number; title: string }
  | { kind: 'choose'; title: string; candidates: Note[] }
  | { kind: 'missing'; title: string };

/** Where a Ctrl/Cmd-click on [[title]] leads: the exact title first, else the nearest match. */
export async function resolveWikiLinkClick(backend: WikiLinkBackend, title: string): Promise<WikiLinkClickOutcome> {
  const results = await backend.searchLinkTargets(title, 20);
  const exact = results.filter(([, t]) => t === title);
  if (exact.length === 1) return { kind: 'open', id: exact[0][0] };
  if (exact.length > 1) {
    const notes = await Promise.all(exact.map(([id]) => backend.getNote(id).then((n) => n, () => null)));
    const candidates = notes.filter((n): n is Note => n !== null);
    if (candidates.length === 1) return { kind: 'open', id: candidates[0].id };
    return { kind: 'choose', title, candidates };
  }
  if (results.length > 0) return { kind: 'nearest', id: results[0][0], title: results[0][1] };
  return { kind: 'missing', title };
}
