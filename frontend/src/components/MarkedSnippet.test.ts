import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { MarkedSnippet } from './MarkedSnippet';

const render = (text: string) => renderToStaticMarkup(createElement(MarkedSnippet, { text }));
const wrap = (html: string) => `<span class="marked-snippet">${html}</span>`;

describe('MarkedSnippet', () => {
  it.each([
    ['plain text', 'plain text'],
    ['a <mark>hit</mark> here', 'a <mark>hit</mark> here'],
    ['<mark>one</mark> and <mark>two</mark>', '<mark>one</mark> and <mark>two</mark>'],
    ['...<mark>Word</mark>...', '...<mark>Word</mark>...'],
    // markup of the note itself stays text
    ['<img src=x onerror=alert(1)> <mark>x</mark>', '&lt;img src=x onerror=alert(1)&gt; <mark>x</mark>'],
    ['<b>bold</b> &amp;', '&lt;b&gt;bold&lt;/b&gt; &amp;amp;'],
    ['<mark><script>x</script></mark>', '<mark>&lt;script&gt;x&lt;/script&gt;</mark>'],
    // mark tags in another spelling are text too
    ['<MARK>x</MARK> <mark class="y">z</mark>', '&lt;MARK&gt;x&lt;/MARK&gt; &lt;mark class=&quot;y&quot;&gt;z'],
    // an unclosed mark runs to the end; a stray closing tag is dropped
    ['a <mark>b', 'a <mark>b</mark>'],
    ['a</mark> b', 'a b'],
    ['', ''],
  ])('%j', (text, html) => {
    expect(render(text)).toBe(wrap(html));
  });
});
