import type { JSONContent } from '@tiptap/core';
import type { Transaction } from '@tiptap/pm/state';
import { replacesDocument } from './bodyPieces';

/**
 * What "替换" puts into the note for an answer: a text with HTML tags goes in as the content the
 * tags describe; any other text goes in as plain text with its line breaks, not read as Markdown.
 */
export function insertedContent(text: string): string | JSONContent[] {
  if (/<[a-z][^>]*>/i.test(text)) return text;
  const content: JSONContent[] = [];
  text.split(/\r?\n/).forEach((line, index) => {
    if (index > 0) content.push({ type: 'hardBreak' });
    if (line !== '') content.push({ type: 'text', text: line });
  });
  return content;
}

export interface DocumentRange {
  from: number;
  to: number;
}

/**
 * Where a range of the document stands after an edit: text put in at either end stays outside,
 * and a range whose text was deleted is left empty where it was. Null once a new body replaced
 * the whole document.
 */
export function mappedRange(range: DocumentRange | null, tr: Transaction): DocumentRange | null {
  if (!range || replacesDocument(tr)) return null;
  const from = tr.mapping.map(range.from, 1);
  return { from, to: Math.max(from, tr.mapping.map(range.to, -1)) };
}
