import { describe, expect, it } from 'vitest';
import { byteSizeText } from '../../../components/text';
import { defaultPackageFileName, historyStatsText, historyTag, intervalMinutes } from './syncText';

describe('historyStatsText', () => {
  const stats = (s: Record<string, unknown>) => JSON.stringify(s);
  it.each([
    { what: 'all parts, in order', json: stats({ notesCount: 3, foldersCount: 2, tagsCount: 1, imagesCount: 4, pdfsCount: 5, sourcesCount: 6, assetsSize: 2048 }), shown: '3 笔记 · 2 文件夹 · 1 标签 · 4 图片 · 5 PDF · 6 Word · 2.0 KB' },
    { what: 'zero counts are left out', json: stats({ notesCount: 0, foldersCount: 0, tagsCount: 0, imagesCount: 2, pdfsCount: 0, sourcesCount: 0, assetsSize: 0 }), shown: '2 图片' },
    { what: 'the size alone', json: stats({ notesCount: 0, assetsSize: 1 }), shown: '1 B' },
    { what: 'an empty object', json: '{}', shown: '（空快照）' },
    { what: 'all zero', json: stats({ notesCount: 0, foldersCount: 0, assetsSize: 0 }), shown: '（空快照）' },
    { what: 'a negative size', json: stats({ notesCount: 1, assetsSize: -5 }), shown: '1 笔记' },
    { what: 'counts that are not numbers', json: stats({ notesCount: '7', assetsSize: '99' }), shown: '（空快照）' },
    { what: 'JSON that is not an object', json: 'null', shown: '（空快照）' },
    { what: 'text that is not JSON', json: 'stats?', shown: '（无法解析统计）' },
    { what: 'empty text', json: '', shown: '（无法解析统计）' },
  ])('$what', ({ json, shown }) => {
    expect(historyStatsText(json)).toBe(shown);
  });
});

describe('byteSizeText up to GB', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 104858, '5.1 MB'],
    [1073741823, '1024.0 MB'],
    [1073741824, '1.00 GB'],
    [3.5 * 1073741824, '3.50 GB'],
  ])('%d bytes → %s', (bytes, shown) => {
    expect(byteSizeText(bytes, 'GB')).toBe(shown);
  });
});

describe('historyTag', () => {
  it.each([
    ['push', true, { label: '推送', color: 'blue' }],
    ['pull', true, { label: '拉取', color: 'geekblue' }],
    ['export', true, { label: '导出', color: 'purple' }],
    ['import', true, { label: '导入', color: 'cyan' }],
    ['import', false, { label: '导入', color: 'red' }],
    ['sideways', true, { label: 'sideways', color: undefined }],
    ['sideways', false, { label: 'sideways', color: 'red' }],
    ['toString', true, { label: 'toString', color: undefined }],
  ] as const)('%s (success %s)', (direction, success, tag) => {
    expect(historyTag(direction, success)).toEqual(tag);
  });
});

describe('intervalMinutes', () => {
  it.each([
    ['45', 45],
    ['3', 3],
    ['2000', 2000],
    ['', 30],
    ['0', 30],
    ['abc', 30],
    [null, 30],
    [0, 30],
    [15, 15],
  ] as const)('%s → %d', (value, minutes) => {
    expect(intervalMinutes(value)).toBe(minutes);
  });
});

describe('defaultPackageFileName', () => {
  it('uses the UTC date, also when the local date is another day', () => {
    expect(defaultPackageFileName(new Date('2026-03-01T23:30:00Z'))).toBe('cairnote-backup-2026-03-01.zip');
    expect(defaultPackageFileName(new Date('2026-03-01T23:30:00-05:00'))).toBe('cairnote-backup-2026-03-02.zip');
  });
});
