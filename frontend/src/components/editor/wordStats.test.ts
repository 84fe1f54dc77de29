import { describe, expect, it } from 'vitest';
import { wordStats } from './wordStats';

describe('wordStats', () => {
  const cases: Array<[string, string, { words: number; characters: number; readingTime: string }]> = [
    ['empty document', '', { words: 0, characters: 0, readingTime: '< 1 min' }],
    ['two CJK characters and a Latin word', '你好 hello', { words: 3, characters: 8, readingTime: '1 min' }],
    ['CJK glued to Latin splits the run', '中文abc中', { words: 4, characters: 6, readingTime: '1 min' }],
    ['extension A counts as CJK', '\u3400x', { words: 2, characters: 2, readingTime: '1 min' }],
    ['CJK punctuation is not a CJK character', '。，', { words: 1, characters: 2, readingTime: '1 min' }],
    ['blocks joined by two line feeds', 'a\n\nb', { words: 2, characters: 4, readingTime: '1 min' }],
    ['400 words read in one minute', Array(400).fill('w').join(' '), { words: 400, characters: 799, readingTime: '1 min' }],
    ['401 words read in two', Array(401).fill('w').join(' '), { words: 401, characters: 801, readingTime: '2 min' }],
    ['astral characters count two code units', '😀', { words: 1, characters: 2, readingTime: '1 min' }],
  ];
  it.each(cases)('%s', (_name, text, expected) => {
    expect(wordStats(text)).toEqual(expected);
  });
});
