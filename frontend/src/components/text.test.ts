import { afterEach, describe, expect, it } from 'vitest';
import { exportFileStem, formatRelativeTime, htmlToPlainText } from './text';
import { localDateText } from './localDate';

describe('formatRelativeTime', () => {
  const now = new Date(2026, 11, 14, 12, 0, 0);
  it.each([
    { stamp: '2026-12-14 12:00:00', shown: '刚刚' },
    { stamp: '2026-12-14 11:59:01', shown: '刚刚' },
    { stamp: '2026-12-14 12:00:30', shown: '刚刚' },
    { stamp: '2026-12-14 11:59:00', shown: '1分钟前' },
    { stamp: '2026-12-14 11:00:01', shown: '59分钟前' },
    { stamp: '2026-12-14 11:00:00', shown: '1小时前' },
    { stamp: '2026-12-13 12:00:01', shown: '23小时前' },
    { stamp: '2026-12-13 12:00:00', shown: '1天前' },
    { stamp: '2026-12-07 12:00:01', shown: '6天前' },
    { stamp: '2026-12-07 12:00:00', shown: '2026-12-07' },
    { stamp: '2025-01-02 08:00:00', shown: '2025-01-02' },
    { stamp: 'not a time', shown: 'not a time' },
  ])('$stamp → $shown', ({ stamp, shown }) => {
    expect(formatRelativeTime(stamp, now)).toBe(shown);
  });
});

describe('htmlToPlainText', () => {
  it.each([
    { html: '', text: '' },
    { html: '<p>第一段</p><p>第二段</p>', text: '第一段第二段' },
    { html: '<p>一</p>\n<p>二</p>', text: '一 二' },
    { html: '<style>p{color:red}</style><p>正文</p><script>alert(1)</script>', text: '正文' },
    { html: '<SCRIPT type="x">var a = "<p>";</SCRIPT>后', text: '后' },
    { html: 'a&nbsp;&amp;&nbsp;b &lt;tag&gt; &quot;q&quot; &#39;s&#39;', text: 'a & b <tag> "q" \'s\'' },
    { html: '&amp;lt;', text: '&lt;' },
    { html: '# 标题\n\n- 列表  项', text: '# 标题 - 列表 项' },
  ])('$html', ({ html, text }) => {
    expect(htmlToPlainText(html)).toBe(text);
  });
});

describe('localDateText', () => {
  const zone = process.env.TZ;
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  // One minute after local midnight the date is the new local day, whatever UTC says.
  it.each(['UTC', 'Asia/Shanghai', 'Pacific/Kiritimati', 'America/Los_Angeles', 'Pacific/Pago_Pago'])('%s', (tz) => {
    process.env.TZ = tz;
    expect(localDateText(new Date(2026, 0, 1, 0, 1))).toBe('2026-01-01');
    expect(localDateText(new Date(2026, 11, 31, 23, 59))).toBe('2026-12-31');
  });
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
