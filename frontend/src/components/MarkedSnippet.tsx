import { Fragment } from 'react';

export interface SnippetPart {
  text: string;
  marked: boolean;
}

const OPEN = '<mark>';
const CLOSE = '</mark>';

/**
 * Splits a search snippet at the backend's literal "<mark>" and "</mark>" into plain and marked
 * runs. Everything else in the snippet is note text and stays text, markup included, so a note
 * body can never inject elements into the page. A "<mark>" left open marks the rest; a stray
 * "</mark>" is dropped.
 */
export function snippetParts(snippet: string): SnippetPart[] {
  const parts: SnippetPart[] = [];
  const push = (text: string, marked: boolean) => {
    if (text === '') return;
    const last = parts[parts.length - 1];
    if (last && last.marked === marked) last.text += text;
    else parts.push({ text, marked });
  };
  let marked = false;
  let pos = 0;
  while (pos < snippet.length) {
    const tag = marked ? CLOSE : OPEN;
    const at = snippet.indexOf(tag, pos);
    // A closing tag outside a mark is no boundary, only noise.
    const stray = marked ? -1 : snippet.indexOf(CLOSE, pos);
    if (stray !== -1 && (at === -1 || stray < at)) {
      push(snippet.slice(pos, stray), false);
      pos = stray + CLOSE.length;
      continue;
    }
    if (at === -1) {
      push(snippet.slice(pos), marked);
      break;
    }
    push(snippet.slice(pos, at), marked);
    pos = at + tag.length;
    marked = !marked;
  }
  return parts;
}

/** A search snippet with the backend's marked hits highlighted. */
export function MarkedSnippet({ snippet, className }: { snippet: string; className?: string }) {
  return (
    <span className={className}>
      {snippetParts(snippet).map((part, i) =>
        part.marked ? <mark key={i}>{part.text}</mark> : <Fragment key={i}>{part.text}</Fragment>,
      )}
    </span>
  );
}
