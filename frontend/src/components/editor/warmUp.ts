// The first note opened after start ran the editor's code cold: the framework's schema and views,
// the Markdown reader and writer, the table and code-block views and the highlighter are compiled
// by the page's script engine on first use, and the editor's styles and fonts were met for the
// first time; a long body paid for all of it on top of its own reading. A short body with every
// kind of block, read and written out a few times while the program is idle, pays that before.
import { Editor } from '@tiptap/core';
import { editorExtensions, editorMarkdown } from './extensions';
import { whenIdle, type IdleDeadline } from './idle';

const FRONT_MATTER = '---\ntags: [示例]\n---\n';

const BLOCKS = [
  '# 标题 Heading',
  '',
  '一段文字，带 **粗体**、*斜体*、~~删除线~~、`代码`、<mark>高亮</mark>、<u>下划线</u>、x<sup>2</sup> 和 [链接](https://example.org)，以及 [[另一篇笔记]]。',
  'A paragraph in English with a bare address https://example.org and -- typography... <!-- 行内注释 -->  ',
  '换行之后。',
  '',
  '## 列表',
  '',
  '- 第一项',
  '  - 嵌套 nested',
  '- 第二项',
  '',
  '1. 一',
  '2. 二',
  '',
  '- [ ] 待办',
  '- [x] 完成',
  '',
  '> 引用 quote',
  '',
  '| 列 A | Column B |',
  '| --- | :---: |',
  '| 1 | 二 |',
  '',
  '```js',
  'const answer = 42; // 注释',
  '```',
  '',
  '```',
  'plain text, language detected',
  '```',
  '',
  '<!-- 注释 -->',
  '',
  '<details><summary>摘要</summary>折叠的内容</details>',
  '',
  '---',
  '',
  '结尾。',
].join('\n');

export const WARM_UP_SAMPLE = FRONT_MATTER + BLOCKS;

/**
 * How often the sample is read and written, each time in a moment of its own when the program is
 * idle: the script engine compiles a function to fast code only once it has run a while, and a
 * single short body would leave the first note's long body to run the slow code still.
 */
const ROUNDS = 12;
/** Copies of the blocks in one round's body: a round stays a short task. */
const COPIES = 2;

// A round runs only once no key has been pressed for this long: the user may have opened a note
// and be typing in it, and a round (tens of milliseconds, more while the code is still cold)
// would hold up the next key.
const QUIET_AFTER_KEY_MS = 2000;
// Where the page has idle callbacks, the idle time a moment must have left for a round.
const ROUND_NEEDS_MS = 30;

let lastKey = -Infinity;
const noteKey = () => {
  lastKey = performance.now();
};

/**
 * Reads the sample into an editor, writes it back out, and drops it, round after round, each in
 * a moment of its own when the program is idle and the user is not typing.
 */
export function warmUpEditor(rounds = ROUNDS): void {
  window.addEventListener('keydown', noteKey, { capture: true, passive: true });
  let left = rounds;
  const round = (deadline: IdleDeadline) => {
    const quietFor = performance.now() - lastKey;
    if (quietFor < QUIET_AFTER_KEY_MS) {
      window.setTimeout(() => whenIdle(round), QUIET_AFTER_KEY_MS - quietFor);
      return;
    }
    if (typeof window.requestIdleCallback !== 'function' || deadline.timeRemaining() >= ROUND_NEEDS_MS) {
      warmUpRound(left === rounds);
      left--;
    }
    if (left > 0) whenIdle(round);
    else window.removeEventListener('keydown', noteKey, { capture: true });
  };
  if (left > 0) whenIdle(round);
}

/**
 * One round. The first is also laid out, off screen and unseen, so that the editor's styles and
 * fonts are ready too. The sample holds no image: even an editor never shown would fetch its file.
 */
export function warmUpRound(laidOut: boolean): void {
  const host = document.createElement('div');
  if (laidOut) {
    host.className = 'note-editor-body';
    host.setAttribute('aria-hidden', 'true');
    host.style.cssText = 'position: fixed; left: -20000px; top: 0; width: 800px; visibility: hidden; pointer-events: none;';
    document.body.append(host);
  }
  const editor = new Editor({
    element: host,
    extensions: editorExtensions({ linkSuggestions: false }),
    content: FRONT_MATTER + Array(COPIES).fill(BLOCKS).join('\n\n'),
    editorProps: { attributes: { class: 'note-editor-content' } },
  });
  try {
    // Reading the height lays the editor out now, while the program is idle.
    if (laidOut) void host.offsetHeight;
    editorMarkdown(editor);
  } finally {
    editor.destroy();
    host.remove();
  }
}
