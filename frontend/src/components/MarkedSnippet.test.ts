import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { MarkedSnippet, snippetParts } from './MarkedSnippet';

describe('snippetParts', () => {
  it.each([
    { name: 'empty', snippet: '', parts: [] },
    { name: 'no hits', snippet: '今天写了测试', parts: [{ text: '今天写了测试', marked: false }] },
    {
      name: 'hits in the middle and at both ends',
      snippet: '<mark>会议</mark>记录：下周<mark>会议</mark>',
      parts: [
        { text: '会议', marked: true },
        { text: '记录：下周', marked: false },
        { text: '会议', marked: true },
      ],
    },
    {
      name: 'cut ends stay text',
      snippet: '...前文 <mark>set</mark> 后文...',
      parts: [
        { text: '...前文 ', marked: false },
        { text: 'set', marked: true },
        { text: ' 后文...', marked: false },
      ],
    },
    {
      name: 'other markup is text',
      snippet: '<p>a <b>x</b> <mark>hit</mark></p>',
      parts: [
        { text: '<p>a <b>x</b> ', marked: false },
        { text: 'hit', marked: true },
        { text: '</p>', marked: false },
      ],
    },
    { name: 'an open mark runs to the end', snippet: 'a<mark>b c', parts: [{ text: 'a', marked: false }, { text: 'b c', marked: true }] },
    { name: 'a stray close is dropped', snippet: 'a</mark>b', parts: [{ text: 'ab', marked: false }] },
    { name: 'an empty mark leaves nothing', snippet: 'a<mark></mark>b', parts: [{ text: 'ab', marked: false }] },
    { name: 'upper-case tags are not the backend\'s', snippet: '<MARK>x</MARK>', parts: [{ text: '<MARK>x</MARK>', marked: false }] },
  ])('$name', ({ snippet, parts }) => {
    expect(snippetParts(snippet)).toEqual(parts);
  });
});

describe('MarkedSnippet', () => {
  it.each([
    {
      name: 'marks become mark elements',
      snippet: '前 <mark>词</mark> 后',
      html: '<span>前 <mark>词</mark> 后</span>',
    },
    {
      name: 'a script in a note body is shown as text',
      snippet: '<img src=x onerror="alert(1)"><mark>hit</mark><script>alert(2)</script>',
      html: '<span>&lt;img src=x onerror=&quot;alert(1)&quot;&gt;<mark>hit</mark>&lt;script&gt;alert(2)&lt;/script&gt;</span>',
    },
    {
      name: 'markup inside a hit is text too',
      snippet: '<mark><b>粗</b></mark>',
      html: '<span><mark>&lt;b&gt;粗&lt;/b&gt;</mark></span>',
    },
  ])('$name', ({ snippet, html }) => {
    expect(renderToStaticMarkup(createElement(MarkedSnippet, { snippet }))).toBe(html);
  });
});
