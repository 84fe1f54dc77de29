import { describe, expect, it } from 'vitest';
import { exportFileStem, formatRelativeTime, htmlToPlainText } from './text';

describe('formatRelativeTime', () => {
  const now = new Date(2026, 2, 15, 12, 0, 0); // 2026-03-15 12:00:00 local time
  it.each([
    ['2026-03-15 12:00:00', '刚刚'],
    ['2026-03-15 11:59:01', '刚刚'],
    ['2026-03-15 12:00:30', '刚刚'], // a clock a little ahead is still "just now"
    ['2026-03-15 11:59:00', '1分钟前'],
    ['2026-03-15 11:00:01', '59分钟前'], // 59 min 59 s rounds down
    ['2026-03-15 11:00:00', '1小时前'],
    ['2026-03-14 12:00:01', '23小时前'],
    ['2026-03-14 12:00:00', '1天前'],
    ['2026-03-08 12:00:01', '6天前'],
    ['2026-03-08 12:00:00', '2026-03-08'],
    ['2025-12-31 23:59:59', '2025-12-31'],
    ['not a time', 'not a time'],
    ['', ''],
  ])('%s -> %s', (stamp, expected) => {
    expect(formatRelativeTime(stamp, now)).toBe(expected);
  });
});

describe('htmlToPlainText', () => {
  it.each([
    ['<p>Hello <b>World</b></p>', 'Hello World'],
    ['<style>p { color: red }</style><p>正文</p>', '正文'],
    ['<SCRIPT type="x">alert(1)</SCRIPT>后面', '后面'],
    ['a&nbsp;b &amp; c &lt;d&gt; &quot;e&quot; &#39;f&#39;', 'a b & c <d> "e" \'f\''],
    ['&amp;lt;b&amp;gt;', '&lt;b&gt;'], // decoded once, not twice
    ['&copy; &#40;', '&copy; &#40;'], // only the listed entities
    ['  多个\n\n\t空白   合并  ', '多个 空白 合并'],
    ['<img src=x onerror=alert(1)>', ''],
    ['', ''],
  ])('%j -> %j', (html, expected) => {
    expect(htmlToPlainText(html)).toBe(expected);
  });
});

describe('exportFileStem', () => {
  it.each([
    ['周报', '周报'],
    ['/ :', '_ _'],
    ['a\\b*c?d"e<f>g|h', 'a_b_c_d_e_f_g_h'],
    ['   ', '未命名'],
    ['', '未命名'],
    ['  标题  ', '标题'],
  ])('%j -> %j', (title, expected) => {
    expect(exportFileStem(title)).toBe(expected);
  });
});
