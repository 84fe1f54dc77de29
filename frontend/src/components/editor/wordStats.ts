export interface WordStats {
  words: number;
  characters: number;
  readingTime: string;
}

const CJK = /[\u4e00-\u9fff\u3400-\u4dbf]/g;

/**
 * Counts the editor's plain text: every CJK character is a word, and so is every other run of
 * non-blank characters; characters are UTF-16 code units; reading goes at 400 words a minute.
 */
export function wordStats(text: string): WordStats {
  const cjk = text.match(CJK)?.length ?? 0;
  const others = text.replace(CJK, ' ').match(/\S+/g)?.length ?? 0;
  const words = cjk + others;
  const minutes = Math.ceil(words / 400);
  return { words, characters: text.length, readingTime: minutes === 0 ? '< 1 min' : `${minutes} min` };
}
