// Editor benchmark in Chromium against the loopback test server, on a library of 100,000 notes:
// opening a note of 1 MB of mixed Chinese and English Markdown until the editor shows it (its
// first screen; the rest of a long body is read in after that, timed until all of it is in),
// typing in it once all of it is in (a key press until the next paint, from the browser's own
// event timing), saving it with Ctrl+S until "保存成功" shows, and the notes list's first page.
// The first open after a start is timed apart, in fresh pages, and reported beside the later opens.
// The longest task of the page while typing (the browser's long-task entries) is reported for the
// 1 MB note, for a note of code blocks without a language typed in as soon as it shows (while the
// blocks below its first screens are highlighted in idle moments, each detecting its language),
// for a note holding one code block of 100 KB in a known language typed in as soon as it shows
// (while the note is read in and its code is highlighted in idle moments), and for a short note
// typed in right after a start (while the editor warms up in idle moments),
// and beside it the longest of the idle callbacks that ran meanwhile: a long task of a key press
// itself is the key's cost, one of an idle callback is idle work that held the key back.
// Goals: open and save each under 500 ms, a key press painted within 50 ms, the first open after
// start no slower than the later ones, no idle callback over 50 ms while typing.
//
//   node bench/editor_bench.mjs [--notes N] [--runs N] [--starts N] [--idle MS] [--code-blocks N]
//
// Needs the built interface (frontend/dist, or CAIRNOTE_STATIC_DIR) and the test server (CAIRNOTE_BUILD_DIR, default
// build/). The library is made straight in SQLite after the server created it, then the server is
// started again on it.
//
// The save includes a cost the program does not have: Playwright keeps the browser's network
// inspector on, and the inspector copies a request body given as text before it goes out (a few
// hundred milliseconds for the 1 MB body here). The program's own command channel has no inspector.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(path.join(repo, 'frontend', 'package.json'))('playwright-core');
const buildDir = process.env.CAIRNOTE_BUILD_DIR || path.join(repo, 'build');
const server = process.env.CAIRNOTE_TESTSERVER || path.join(buildDir, 'tests', 'support', 'cairnote-testserver');
const staticDir = process.env.CAIRNOTE_STATIC_DIR || path.join(repo, 'frontend', 'dist');

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(`--${name}`);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const NOTES = option('notes', 100_000);
const RUNS = option('runs', 5);
const STARTS = option('starts', 3);
// How long the program has to itself after start before the first note is opened: a user reads
// the home page for a few seconds before opening a note.
const IDLE_MS = option('idle', 4000);
// Code blocks without a language in the note typed in while they are highlighted.
const CODE_BLOCKS = option('code-blocks', 2000);

function startServer(dataDir) {
  const child = spawn(server, ['--data-dir', dataDir, '--port', '0', '--static', staticDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (match) resolve({ child, url: match[1] });
    });
    child.once('exit', (code) => reject(new Error(`test server ended (${code})`)));
  });
}

async function stopServer({ child }) {
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await exited;
}

async function ipc(url, cmd, body) {
  const response = await fetch(`${url}/__ipc/${cmd}`, { method: 'POST', body: JSON.stringify(body) });
  const envelope = await response.json();
  if (!envelope.ok) throw new Error(`${cmd}: ${envelope.error}`);
  return envelope.value;
}

// Top-level blocks of a section of the note below: a heading, a paragraph, a list, a table, code
// and a quote.
const BLOCKS_PER_SECTION = 6;

/** About 1 MB of Markdown: sections of Chinese and English prose, lists, tables and code. */
function bigNote() {
  const zh = '今天我们讨论了项目的进展和下一步的计划，团队一致认为需要加快测试的节奏。';
  const en = 'The quick brown fox jumps over the lazy dog while the build runs its tests again. ';
  const parts = [];
  let size = 0;
  for (let i = 0; size < 1_000_000; i++) {
    const section = [
      `## 第 ${i} 节 Section ${i}`,
      `${zh}${en}${zh}`,
      `- 要点一 point one\n- 要点二 **point two**\n- [链接](https://example.com/${i})`,
      `| 名称 | Value | 备注 |\n| --- | --- | --- |\n| 甲 | ${i} | ok |\n| 乙 | ${i * 2} | <mark>重点</mark> |`,
      '```python\ndef f(x):\n    return x * 2  # 注释\n```',
      `> ${en}`,
    ].join('\n\n');
    parts.push(section);
    size += Buffer.byteLength(section) + 2;
  }
  return parts.join('\n\n');
}

/**
 * Opens the note from the page's current route and times it: until its first screen is in the
 * editor and painted (a long body is read in pieces after that), and until all of it is in.
 */
function openNote(page, id, blocks) {
  return page.evaluate(
    async ({ id, blocks }) => {
      const start = performance.now();
      window.location.hash = `#/notes/${id}`;
      // The task that runs first once the frame is drawn: a second frame would wait behind the
      // next piece of the body being read.
      const afterPaint = (run) => (globalThis.scheduler?.postTask ? scheduler.postTask(run, { priority: 'user-blocking' }) : setTimeout(run, 0));
      const painted = (count) =>
        new Promise((resolve) => {
          const check = () => {
            const editor = document.querySelector('.note-editor-content');
            if (editor && editor.childElementCount >= count) requestAnimationFrame(() => afterPaint(resolve));
            else setTimeout(check, 5);
          };
          check();
        });
      await painted(100);
      const shown = performance.now() - start;
      await painted(blocks);
      return { shown, whole: performance.now() - start };
    },
    { id, blocks },
  );
}

/** A note of code blocks without a language, each a few lines of one of several languages. */
function codeNote(blocks) {
  const samples = [
    'def total(items):\n    return sum(i.price for i in items if i.active)\n\nprint(total([]))',
    'function total(items) {\n  return items.filter((i) => i.active).reduce((a, i) => a + i.price, 0);\n}',
    'SELECT name, SUM(price) FROM items\nWHERE active = 1\nGROUP BY name\nORDER BY 2 DESC;',
    '#include <stdio.h>\nint main(void) {\n  printf("%d\\n", 42);\n  return 0;\n}',
    'fn total(items: &[Item]) -> u64 {\n    items.iter().filter(|i| i.active).map(|i| i.price).sum()\n}',
  ];
  const parts = ['代码笔记的开头。'];
  for (let i = 0; i < blocks; i++) parts.push(`第 ${i} 段代码：`, `\`\`\`\n${samples[i % samples.length]}\n\`\`\``);
  return parts.join('\n\n');
}

/** A note of a paragraph and one code block of JavaScript of about 100 KB, then a paragraph. */
function longCodeNote() {
  const lines = [];
  let size = 0;
  for (let i = 0; size < 100 * 1024; i++) {
    const fn = `function step${i}(items) {\n  // 第 ${i} 步：留下其余的\n  const kept = items.filter((item) => item.id !== ${i} && item.name !== "step ${i}");\n  return kept.map((item) => ({ ...item, seen: true, at: ${i * 7} }));\n}\n`;
    lines.push(fn);
    size += fn.length;
  }
  return `长代码块的开头。\n\n\`\`\`javascript\n${lines.join('\n')}\`\`\`\n\n结尾。`;
}

/**
 * A page whose idle callbacks are timed: the work the interface leaves for idle moments
 * (highlighting, warm-up, Markdown runs) is told apart from the key presses' own tasks.
 */
async function benchPage(browser) {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.addInitScript(() => {
    window.__idleTasks = [];
    const request = window.requestIdleCallback.bind(window);
    window.requestIdleCallback = (run, options) =>
      request((deadline) => {
        const started = performance.now();
        try {
          run(deadline);
        } finally {
          window.__idleTasks.push(performance.now() - started);
        }
      }, options);
  });
  return page;
}

/** Starts recording the page's long tasks and idle callbacks; `longestTask` reads the longest since. */
function recordLongTasks(page) {
  return page.evaluate(() => {
    window.__idleTasks = [];
    window.__longTasks = [];
    window.__longTaskObserver?.disconnect();
    window.__longTaskObserver = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
    });
    window.__longTaskObserver.observe({ type: 'longtask', buffered: false });
  });
}

async function longestTask(page) {
  // Entries are delivered after the task: one more frame, and they are in.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50))));
  return page.evaluate(() => ({ any: Math.max(0, ...window.__longTasks), idle: Math.max(0, ...window.__idleTasks) }));
}

/** Places the caret at the end of the first paragraph of the open note. */
function caretInFirstParagraph(page) {
  return page.evaluate(() => {
    const paragraph = document.querySelector('.note-editor-content p');
    const range = document.createRange();
    range.selectNodeContents(paragraph);
    range.collapse(false);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    document.querySelector('.note-editor-content').focus();
  });
}

/** Opens a note and types in it as soon as its editor shows; the longest task while typing. */
async function typeRightAway(page, id) {
  await page.evaluate((id) => (window.location.hash = `#/notes/${id}`), id);
  await page.locator('.note-editor-content p').first().waitFor();
  await caretInFirstParagraph(page);
  await recordLongTasks(page);
  await page.keyboard.type('typing while idle work runs 测试', { delay: 60 });
  return longestTask(page);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function main() {
  const root = await mkdtemp(path.join(tmpdir(), 'cairnote-editor-bench-'));
  const dataDir = path.join(root, 'data');
  let running = await startServer(dataDir);
  await stopServer(running);

  const fill = spawnSync('sqlite3', [path.join(dataDir, 'app.db')], {
    input: `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${NOTES})
            INSERT INTO notes (title, content) SELECT '笔记 ' || i || ' note', '# 笔记 ' || i || char(10) || char(10) ||
              '这是第 ' || i || ' 篇笔记的正文 with some English words and a [[链接]].' FROM n;`,
    encoding: 'utf8',
  });
  if (fill.status !== 0) throw new Error(`sqlite3: ${fill.stderr}`);

  running = await startServer(dataDir);
  const body = bigNote();
  const sections = body.split('\n## ').length;
  const note = await ipc(running.url, 'create_note', { input: { title: '大笔记', content: body } });

  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await benchPage(browser);
  await page.goto(`${running.url}/#/`);
  await page.locator('.app-header').waitFor();

  const opens = [];
  const wholes = [];
  const saves = [];
  const lists = [];
  const keys = [];
  const typingTasks = [];
  for (let run = 0; run < RUNS; run++) {
    // Open: the note is opened from the home page once that has loaded, as a user would open it.
    await page.evaluate(() => (window.location.hash = '#/'));
    await page.locator('.app-header').waitFor();
    await page.waitForTimeout(1500);
    const open = await openNote(page, note.id, sections * BLOCKS_PER_SECTION);
    opens.push(open.shown);
    wholes.push(open.whole);

    // Typing: the browser's event timing of each key, from the press to the next paint.
    // The caret goes to the end of the first heading without waiting for anything else.
    await page.evaluate(() => {
      const heading = document.querySelector('.note-editor-content h2');
      const range = document.createRange();
      range.selectNodeContents(heading);
      range.collapse(false);
      const selection = window.getSelection();
      selection.removeAllRanges();
      selection.addRange(range);
      document.querySelector('.note-editor-content').focus();
    });
    await page.evaluate(() => {
      window.__keyTimes = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) if (entry.name === 'keydown') window.__keyTimes.push(entry.duration);
      }).observe({ type: 'event', durationThreshold: 16, buffered: false });
    });
    await recordLongTasks(page);
    await page.keyboard.type('typing lag 测试', { delay: 60 });
    typingTasks.push(await longestTask(page));
    await page.waitForTimeout(500);
    const runKeys = await page.evaluate(() => window.__keyTimes);
    // Keys painted within 16 ms are not reported by the browser; they count as 16.
    keys.push(...runKeys, ...Array(Math.max(0, 13 - runKeys.length)).fill(16));

    // Save: from Ctrl+S until the success message shows.
    await page.waitForTimeout(400);
    saves.push(
      await page.evaluate(async () => {
        const start = performance.now();
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true }));
        // The page's live lists of message elements: a query over the whole page (the note's
        // thousands of elements) at each look would take time from the save being timed.
        const notices = [document.getElementsByClassName('ant-message-notice'), document.getElementsByClassName('ant-notification-notice')];
        await new Promise((resolve) => {
          const check = () => {
            const done = notices.some((list) => [...list].some((n) => /保存/.test(n.textContent ?? '')));
            if (done) resolve();
            else setTimeout(check, 2);
          };
          check();
        });
        const time = performance.now() - start;
        document.querySelectorAll('.ant-message-notice').forEach((n) => n.remove());
        return time;
      }),
    );

    // Notes list: from the route change until its first page of rows is drawn.
    lists.push(
      await page.evaluate(async () => {
        const start = performance.now();
        window.location.hash = '#/notes';
        await new Promise((resolve) => {
          const check = () => {
            if (document.querySelectorAll('.ant-table-row').length >= 20) requestAnimationFrame(resolve);
            else if (performance.now() - start > 15_000) resolve();
            else setTimeout(check, 5);
          };
          check();
        });
        return performance.now() - start;
      }),
    );
  }

  // The first open after a start: each start a fresh page, which loads the interface anew.
  const firsts = [];
  for (let start = 0; start < STARTS; start++) {
    const fresh = await benchPage(browser);
    await fresh.goto(`${running.url}/#/`);
    await fresh.locator('.app-header').waitFor();
    await fresh.waitForTimeout(IDLE_MS);
    firsts.push((await openNote(fresh, note.id, sections * BLOCKS_PER_SECTION)).shown);
    await fresh.close();
  }

  /** Creates a note and types in it as soon as it shows, from the home page, `RUNS` times: the longest tasks of each run. */
  const typedInRuns = async (title, content) => {
    const created = await ipc(running.url, 'create_note', { input: { title, content } });
    const tasks = [];
    for (let run = 0; run < RUNS; run++) {
      await page.evaluate(() => (window.location.hash = '#/'));
      await page.locator('.app-header').waitFor();
      await page.waitForTimeout(1000);
      tasks.push(await typeRightAway(page, created.id));
    }
    return tasks;
  };
  // Typing in a note of code blocks as soon as it shows, while its blocks are highlighted.
  const codeTasks = await typedInRuns('代码笔记', codeNote(CODE_BLOCKS));
  // Typing in a note of one long code block as soon as it shows, while the note is read in and
  // the block is highlighted.
  const longCodeTasks = await typedInRuns('长代码块', longCodeNote());

  // Typing in a short note right after a start, while the editor warms up.
  const short = await ipc(running.url, 'create_note', { input: { title: '短笔记', content: '一段短短的文字。\n\n第二段。' } });
  const startTasks = [];
  for (let start = 0; start < STARTS; start++) {
    const fresh = await benchPage(browser);
    await fresh.goto(`${running.url}/#/`);
    await fresh.locator('.app-header').waitFor();
    startTasks.push(await typeRightAway(fresh, short.id));
    await fresh.close();
  }

  await browser.close();
  await stopServer(running);
  await rm(root, { recursive: true, force: true });

  const ms = (v) => `${v.toFixed(0)} ms`;
  console.log(`library: ${NOTES} notes; the open note: ${(Buffer.byteLength(body) / 1e6).toFixed(2)} MB of Markdown; ${RUNS} runs`);
  console.log(`open the 1 MB note     median ${ms(median(opens))}  (runs: ${opens.map(ms).join(', ')})  goal < 500 ms`);
  console.log(`  first after a start    median ${ms(median(firsts))} (opened ${IDLE_MS} ms after start)  (starts: ${firsts.map(ms).join(', ')}) against later opens median ${ms(median(opens.slice(1)))}  goal: no slower`);
  console.log(`  all of it in           median ${ms(median(wholes))}  (runs: ${wholes.map(ms).join(', ')})`);
  console.log(`save it (Ctrl+S)       median ${ms(median(saves))}  (runs: ${saves.map(ms).join(', ')})  goal < 500 ms`);
  console.log(`key press to paint     median ${ms(median(keys))}, worst ${ms(Math.max(...keys))} over ${keys.length} keys  goal < 50 ms`);
  console.log(`notes list first page  median ${ms(median(lists))}  (runs: ${lists.map(ms).join(', ')})`);
  const worst = (tasks, kind) => ms(Math.max(...tasks.map((t) => t[kind])));
  const each = (tasks, kind) => tasks.map((t) => ms(t[kind])).join(', ');
  for (const [kind, heading] of [
    ['any', 'longest task while typing (0 = none over 50 ms)'],
    ['idle', 'longest idle callback while typing (highlighting, warm-up, Markdown runs; goal < 50 ms)'],
  ]) {
    console.log(`${heading}:`);
    console.log(`  in the 1 MB note              worst ${worst(typingTasks, kind)}  (runs: ${each(typingTasks, kind)})`);
    console.log(`  in ${CODE_BLOCKS} code blocks, at once   worst ${worst(codeTasks, kind)}  (runs: ${each(codeTasks, kind)})`);
    console.log(`  by a 100 KB code block        worst ${worst(longCodeTasks, kind)}  (runs: ${each(longCodeTasks, kind)})`);
    console.log(`  right after a start           worst ${worst(startTasks, kind)}  (starts: ${each(startTasks, kind)})`);
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
