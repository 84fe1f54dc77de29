// The first note opened after start ran the editor's code cold: the framework's schema and views,
// the Markdown reader and writer, the table and code-block views and the highlighter are compiled
// by the page's script engine on first use, and the editor's styles and fonts were met for the
// first time; a long body paid for all of it on top of its own reading. A short body with every
// kind of block, read and written out a few times while the program is idle, pays that before.
import { Editor } from '@tiptap/core';
import { editorExtensions, editorMarkdown, lowlight } from './extensions';
import { whenIdle, type IdleDeadline } from './idle';

const FRONT_MATTER = '---\ntags: [示例]\n---\n';

// The sample's blocks by kind: the first time through, each kind is read, drawn and laid out in a
// round of its own, so that what runs cold is spread over short steps.
const KINDS = [
  [
    '# 标题 Heading',
    '',
    '一段文字，带 **粗体**、*斜体*、~~删除线~~、`代码`、<mark>高亮</mark>、<u>下划线</u>、x<sup>2</sup> 和 [链接](https://example.org)，以及 [[另一篇笔记]]。',
    'A paragraph in English with a bare address https://example.org and -- typography... <!-- 行内注释 -->  ',
    '换行之后。',
  ],
  ['## 列表', '', '- 第一项', '  - 嵌套 nested', '- 第二项', '', '1. 一', '2. 二', '', '- [ ] 待办', '- [x] 完成'],
  ['> 引用 quote', '', '| 列 A | Column B |', '| --- | :---: |', '| 1 | 二 |'],
  ['```js', 'const answer = 42; // 注释', '```', '', '```', 'plain text, language detected', '```'],
  ['<!-- 注释 -->', '', '<details><summary>摘要</summary>折叠的内容</details>', '', '---', '', '结尾。'],
].map((lines) => lines.join('\n'));

const BLOCKS = KINDS.join('\n\n');

export const WARM_UP_SAMPLE = FRONT_MATTER + BLOCKS;

/**
 * How often the whole sample is read and written, after each kind alone, in idle moments: the
 * script engine compiles a function to fast code only once it has run a while, and a single short
 * body would leave the first note's long body to run the slow code still.
 */
const ROUNDS = 12;
/** Copies of the blocks in one round's body: a round stays short. */
const COPIES = 2;
const SAMPLE_BODY = FRONT_MATTER + Array(COPIES).fill(BLOCKS).join('\n\n');

// The warm-up goes on only once no key has been pressed for this long: the user may have opened a
// note and be typing in it, and a step (a few milliseconds, tens while the code is still cold)
// would hold up the next key.
const QUIET_AFTER_KEY_MS = 2000;
// Where the page has idle callbacks, the idle time a moment must have left for a step: about the
// longest one takes (cold, the first reading of a kind of block). A moment takes steps while it
// has that much left.
const STEP_NEEDS_MS = 30;

let lastKey = -Infinity;
const noteKey = () => {
  lastKey = performance.now();
};

/**
 * The highlighter's languages compiled, one a step. Each is compiled on its first use, up to 30 ms
 * for one; a code block without a language tries every one, which cold took about 150 ms.
 */
function* languagesCompiled(): Generator<void> {
  for (const language of lowlight.listLanguages()) {
    lowlight.highlight(language, '');
    yield;
  }
}

/**
 * One round: a body read into an editor, drawn, laid out off screen and unseen when `laidOut` (so
 * that the editor's styles and fonts are ready too, put on the page and taken off it again in one
 * step), written back out, and the editor dropped, a step each. A whole round at once took
 * 40-300 ms (the first ones run cold), and a key pressed meanwhile waited for all of it. The
 * sample holds no image: even an editor never shown would fetch its file.
 */
function* round(body: string, laidOut: boolean): Generator<void> {
  const host = document.createElement('div');
  const editor = new Editor({
    element: null,
    extensions: editorExtensions({ linkSuggestions: false }),
    content: body,
    editorProps: { attributes: { class: 'note-editor-content' } },
  });
  try {
    yield;
    editor.mount(host);
    yield;
    if (laidOut) {
      host.className = 'note-editor-body';
      host.setAttribute('aria-hidden', 'true');
      host.style.cssText = 'position: fixed; left: -20000px; top: 0; width: 800px; visibility: hidden; pointer-events: none;';
      document.body.append(host);
      // Reading the height lays the editor out now, while the program is idle. It leaves the page
      // in the same step: between two steps the page holds no editor but the user's own.
      void host.offsetHeight;
      host.remove();
      yield;
    }
    editorMarkdown(editor);
    yield;
  } finally {
    editor.destroy();
    host.remove();
  }
}

/** The steps of the whole warm-up. */
function* warmUpSteps(rounds: number): Generator<void> {
  yield* languagesCompiled();
  // An empty body first: the editor's own set-up and view run cold apart from any block's.
  yield* round('', false);
  yield* round(FRONT_MATTER, true);
  for (const kind of KINDS) yield* round(kind, true);
  for (let i = 0; i < rounds; i++) yield* round(SAMPLE_BODY, false);
}

/**
 * Compiles the highlighter's languages, then reads the sample into an editor, writes it back out,
 * and drops it, round after round, a step at a time, in moments when the program is idle and the
 * user is not typing.
 */
export function warmUpEditor(rounds = ROUNDS): void {
  window.addEventListener('keydown', noteKey, { capture: true, passive: true });
  const end = () => window.removeEventListener('keydown', noteKey, { capture: true });
  const steps = warmUpSteps(rounds);
  const moment = (deadline: IdleDeadline) => {
    const quietFor = performance.now() - lastKey;
    if (quietFor < QUIET_AFTER_KEY_MS) {
      window.setTimeout(() => whenIdle(moment), QUIET_AFTER_KEY_MS - quietFor);
      return;
    }
    // Where idle moments are only emulated, each takes one step.
    const idleCallbacks = typeof window.requestIdleCallback === 'function';
    while (!idleCallbacks || deadline.timeRemaining() >= STEP_NEEDS_MS) {
      let done: boolean | undefined;
      try {
        done = steps.next().done;
      } catch (err) {
        // The warm-up ends with a failed step (its editor dropped): every round would fail alike.
        end();
        throw err;
      }
      if (done) {
        end();
        return;
      }
      if (!idleCallbacks) break;
    }
    whenIdle(moment);
  };
  whenIdle(moment);
}

/** One round at once. */
export function warmUpRound(laidOut: boolean): void {
  const steps = round(SAMPLE_BODY, laidOut);
  while (!steps.next().done);
}
