import { createElement, Fragment, type ReactNode } from 'react';

/**
 * A search snippet with its hits highlighted. The text is shown as text: only the literal
 * "<mark>" and "</mark>" the search puts around hits become mark elements, so markup that a
 * note itself contains is never turned into page content.
 */
export function MarkedSnippet({ text }: { text: string }) {
  const parts: ReactNode[] = [];
  let marked = false;
  text.split(/(<mark>|<\/mark>)/).forEach((piece, i) => {
    if (piece === '<mark>') marked = true;
    else if (piece === '</mark>') marked = false;
    else if (piece !== '') parts.push(marked ? createElement('mark', { key: i }, piece) : createElement(Fragment, { key: i }, piece));
  });
  return <span className="marked-snippet">{parts}</span>;
}
