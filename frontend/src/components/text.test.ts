import { describe, expect, it } from 'vitest';
import { exportFileStem, formatRelativeTime, htmlToPlainText } from './text';

describe('formatRelativeTime', () => {
  const now = new Date(2026, 11, 14, 12, 0, 0);
  const cases: Array<[string, string]> = [
    ['2026-12-14 11:59:30', '刚刚'],
    ['2026-12-14 11:59:00', '1分钟前'],
    ['2026-12-14 11:00:01', '59分钟前'],
    ['2026-12-14 11:00:00', '1小时前'],
    ['2026-12-13 12:00:01', '23小时前'],
    ['2026-12-13 12:00:00', '1天前'],
    ['2026-12-07 12:00:01', '6天前'],
    ['2026-12-07 12:00:00', '2026-12-07'],
    ['2026-12-14 12:05:00', '刚刚'],
  ];
  it.each(cases)('%s', (stamp, text) => expect(formatRelativeTime(stamp, now)).toBe(text));
});

describe('htmlToPlainText', () => {
  const cases: Array<[string, string]> = [
    ['<p>a</p><p>b</p>', 'ab'],
    ['<style>p{}</style><script>x()</script>text', 'text'],
    ['a&nbsp;b &amp; &lt;c&gt; &quot;d&quot; &#39;e&#39;', 'a b & <c> "d" \'e\''],
    ['  many \n\n  blanks  ', 'many blanks'],
  ];
  it.each(cases)('%s', (html, text) => expect(htmlToPlainText(html)).toBe(text));
});

describe('exportFileStem', () => {
  const cases: Array<[string, string]> = [
    ['a/b:c', 'a_b_c'],
    ['/ :', '_ _'],
    ['   ', '未命名'],
    ['', '未命名'],
    ['*?"<>|\\', '_______'],
  ];
  it.each(cases)('%j', (title, stem) => expect(exportFileStem(title)).toBe(stem));
});
