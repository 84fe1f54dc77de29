import { describe, expect, it } from 'vitest';
import type { Note } from '../../api/types';
import { wikiLinkTitlesOf } from '../../components/editor/wikiLinks';
import { resolveWikiLinkClick, syncWikiLinks, type WikiLinkBackend } from './wikiLinkActions';

function note(id: number, title: string): Note {
  return {
    id, title, content: '', folder_id: null, is_daily: false, daily_date: null, is_pinned: false, word_count: 0,
    created_at: '2026-01-01 00:00:00', updated_at: '2026-01-01 00:00:00', source_file_path: null, source_file_type: null,
  };
}

/** A library of notes, newest first, with the backend's title rules; records what was synced. */
function backend(notes: Note[], failing: { find?: string[]; get?: number[] } = {}) {
  const synced: Array<[number, number[]]> = [];
  const key = (t: string) => t.replace(/\s+/g, ' ').trim().toLowerCase();
  const api: WikiLinkBackend = {
    async findNoteIdByTitleLoose(title) {
      if (failing.find?.includes(title)) throw new Error('数据库错误');
      const k = key(title);
      return k === '' ? null : (notes.find((n) => key(n.title) === k)?.id ?? null);
    },
    async syncNoteLinks(sourceId, targetIds) {
      synced.push([sourceId, targetIds]);
    },
    async searchLinkTargets(keyword, limit = 20) {
      // LIKE ignores the case of ASCII letters.
      return notes.filter((n) => n.title.toLowerCase().includes(keyword.toLowerCase())).slice(0, limit).map((n): [number, string] => [n.id, n.title]);
    },
    async getNote(id) {
      if (failing.get?.includes(id)) throw new Error(`笔记 ${id} 不存在`);
      return notes.find((n) => n.id === id)!;
    },
  };
  return { api, synced };
}

describe('wikiLinkTitlesOf', () => {
  const cases: Array<[string, string, string[]]> = [
    ['brackets escaped by the Markdown writer', 'see \\[\\[Plan\\]\\] now', ['Plan']],
    ['first appearance order, repeats dropped', '[[b]] [[a]] [[b]]', ['b', 'a']],
    ['titles trimmed, so two spellings may meet', '[[ a ]] [[a]]', ['a']],
    ['a title of blanks is kept (and cannot match)', '[[   ]]', ['']],
    ['links inside HTML bodies', '<p>[[HTML]] &amp; [[x&lt;y]]</p>', ['HTML', 'x<y']],
    ['an empty pair is no link', '[[]]', []],
    ['a line break may sit inside a saved link', '[[a\nb]]', ['a b']],
    ['brackets that only tags keep apart', '[<b></b>[Tagged]] [<style>p{}</style>[Styled]]', ['Tagged', 'Styled']],
    ['no pair of brackets, no link', '[a] [b](c) \\] ]] x[ [y', []],
  ];
  it.each(cases)('%s', (_name, body, titles) => expect(wikiLinkTitlesOf(body)).toEqual(titles));
});

describe('syncWikiLinks', () => {
  it('resolves titles by their loose key and reports the rest', async () => {
    const { api, synced } = backend([note(1, 'Report'), note(2, 'Plan')]);
    const unmatched = await syncWikiLinks(api, 9, '\\[\\[  Report  \\]\\] [[report]] [[Plan]] [[Missing]] [[ ]]');
    expect(synced).toEqual([[9, [1, 1, 2]]]);
    expect(unmatched).toEqual(['Missing', '']);
  });

  it('clears the links of a body without any, and a failed lookup counts as unmatched', async () => {
    const { api, synced } = backend([note(1, 'A')], { find: ['A'] });
    expect(await syncWikiLinks(api, 3, 'no links')).toEqual([]);
    expect(await syncWikiLinks(api, 3, '[[A]]')).toEqual(['A']);
    expect(synced).toEqual([[3, []], [3, []]]);
  });
});

describe('resolveWikiLinkClick', () => {
  const library = [note(5, 'Report draft'), note(1, 'Report'), note(2, '同名'), note(3, '同名')];
  const cases: Array<[string, string, { find?: string[]; get?: number[] }, object]> = [
    ['one exact title opens it', 'Report', {}, { kind: 'open', id: 1 }],
    ['case differs: nearest match', 'report', {}, { kind: 'nearest', id: 5, title: 'Report draft' }],
    ['two exact titles: the chooser', '同名', {}, { kind: 'choose', title: '同名', candidates: [note(2, '同名'), note(3, '同名')] }],
    ['two exact, one gone: opens the other', '同名', { get: [2] }, { kind: 'open', id: 3 }],
    ['nothing found', '不存在', {}, { kind: 'missing', title: '不存在' }],
  ];
  it.each(cases)('%s', async (_name, title, failing, outcome) => {
    expect(await resolveWikiLinkClick(backend(library, failing).api, title)).toEqual(outcome);
  });
});
