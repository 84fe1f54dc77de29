import type { JSONContent } from '@tiptap/core';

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
