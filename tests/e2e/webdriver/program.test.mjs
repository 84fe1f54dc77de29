import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { AUTOMATION_ARGUMENT, CONTROL, WebDriverError, openProgram, programTest, typeNewNote, waitFor } from './webdriver.mjs';

const run = promisify(execFile);

/** The local calendar date, as the daily page counts it. */
function today() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

/**
 * How the page draws the label `text` inside the elements matching `selector`: its width, its
 * font size, and for each character whether its pixels are those of a missing glyph (a code point
 * no font has, drawn in the label's own font stack) and whether they are those of Noto Sans CJK SC.
 */
const DRAWN_LABEL = `
const [selector, text] = arguments;
const label = [...document.querySelectorAll(selector)].find((el) => el.textContent.trim() === text);
if (!label) return null;
const style = getComputedStyle(label);
const size = parseFloat(style.fontSize);
const range = document.createRange();
range.selectNodeContents(label);
const side = Math.ceil(size * 2);
const canvas = document.createElement('canvas');
canvas.width = side;
canvas.height = side;
const context = canvas.getContext('2d', { willReadFrequently: true });
const pixels = (character, family) => {
  context.clearRect(0, 0, side, side);
  context.font = style.fontWeight + ' ' + style.fontSize + ' ' + family;
  context.fillStyle = '#000';
  context.textBaseline = 'middle';
  context.fillText(character, 2, side / 2);
  return Array.from(context.getImageData(0, 0, side, side).data).join(',');
};
const missing = pixels('\\u0378', style.fontFamily);
return {
  width: range.getBoundingClientRect().width,
  fontSize: size,
  characters: [...text].map((character) => ({
    character,
    box: pixels(character, style.fontFamily) === missing,
    noto: pixels(character, style.fontFamily) === pixels(character, '"Noto Sans CJK SC"'),
  })),
};`;

const LABELS = [
  { selector: '.sidebar-new-note span', text: '新建笔记' },
  { selector: '.sidebar-nav .ant-menu-title-content', text: '每日笔记' },
];

async function drawnLabels(session) {
  const drawn = [];
  for (const { selector, text } of LABELS) {
    drawn.push({ text, ...(await waitFor(() => session.execute(DRAWN_LABEL, [selector, text]), `the label "${text}"`)) });
  }
  return drawn;
}

programTest('the window: its title, Chinese labels in a CJK font, and moving between pages', async (machine) => {
  const session = await openProgram(machine);
  assert.equal(await session.title(), 'Cairnote');

  // A CJK font family is installed and named by the interface's font stack.
  const { stdout: matched } = await run('fc-match', ['-f', '%{family}', 'Noto Sans CJK SC']);
  assert.match(matched, /Noto Sans CJK SC/);
  for (const label of await drawnLabels(session)) {
    // Each CJK glyph is a full em wide; a missing-glyph box is much narrower.
    assert.ok(label.width >= label.characters.length * label.fontSize * 0.9, `"${label.text}" is ${label.width}px wide`);
    for (const { character, box, noto } of label.characters) {
      assert.equal(box, false, `"${character}" of "${label.text}" is drawn as a missing glyph`);
      assert.equal(noto, true, `"${character}" of "${label.text}" is not drawn in Noto Sans CJK SC`);
    }
  }
  await session.screenshot('window');

  for (const [label, route, mark] of [
    ['笔记', '/notes', '.app-content'],
    ['每日笔记', '/daily', '.daily-page'],
    ['知识图谱', '/graph', '.app-content'],
    ['首页', '/', '.app-content'],
  ]) {
    await (await session.waitForElement('.sidebar-nav .ant-menu-title-content', label)).click();
    await waitFor(async () => (await session.route()) === route, `the route ${route}`);
    await session.waitForElement(mark);
    await session.waitForElement('.sidebar-nav .ant-menu-item-selected', label);
  }

  // An automated launch never hands itself to the running instance: it ends with an error.
  const second = await machine.runProgram([AUTOMATION_ARGUMENT]);
  assert.equal(second.status, 1);
  assert.match(second.output, /another instance is running/);
  assert.equal(await session.title(), 'Cairnote');
});

programTest('without a CJK font the same check sees missing-glyph boxes', async (machine) => {
  // A font configuration with Latin fonts only, as on a fresh machine without fonts-noto-cjk.
  const config = path.join(machine.env.HOME, 'latin-only.conf');
  await writeFile(
    config,
    `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>${path.join(machine.env.XDG_CACHE_HOME, 'fontconfig')}</cachedir>
</fontconfig>
`,
  );
  const session = await openProgram(machine, { env: { FONTCONFIG_FILE: config } });
  const drawn = await drawnLabels(session);
  await session.screenshot('window-without-cjk-font');
  for (const label of drawn) {
    assert.ok(label.characters.every((c) => c.box), `"${label.text}" drawn with real glyphs: ${JSON.stringify(label)}`);
  }
});

programTest('a folder made from the sidebar is stored in app.db', async (machine) => {
  const session = await openProgram(machine);
  await (await session.find('[aria-label="新建文件夹"]')).click();
  const input = await session.waitForElement('input[placeholder="文件夹名称"]');
  await input.type('真实程序的文件夹\uE007');
  await session.waitForElement('.folder-row .folder-name', '真实程序的文件夹');
  assert.deepEqual(await machine.query('SELECT name, parent_id FROM folders'), [{ name: '真实程序的文件夹', parent_id: null }]);
});

programTest('the theme menu writes settings.json', async (machine) => {
  const session = await openProgram(machine);
  await (await session.find('[aria-label="切换主题"]')).click();
  await (await session.waitForElement('.ant-dropdown-menu-item', '暖木书房')).click();
  await waitFor(
    async () => (await session.execute('return document.documentElement.dataset.theme;')) === 'light-warm',
    'the theme light-warm applied',
  );
  const settings = await waitFor(async () => {
    const written = await machine.readSettings();
    return written?.lightTheme === 'light-warm' && written;
  }, 'settings.json with the chosen theme');
  assert.deepEqual(settings, { lightTheme: 'light-warm', darkTheme: 'dark-starry', themeCategory: 'light', alwaysOnTop: false });
  await session.screenshot('theme-light-warm');
});

programTest("today's note written in the editor, saved, and still there after a restart", async (machine) => {
  const text = '在真实程序里写下的一段话 with WebKit';
  let session = await openProgram(machine);
  await session.go('/daily');
  await session.waitForElement('.ant-tag', '已保存');
  await (await session.waitForElement('.note-editor-content')).click();
  await session.keys(text);
  await session.waitForElement('.ant-tag', '未保存');
  await (await session.waitForElement('.daily-topbar button', '保存')).click();
  await session.message('保存成功');
  const [saved] = await machine.query('SELECT title, content, is_daily, daily_date FROM notes');
  assert.deepEqual(saved, { title: `${today()} 的日记`, content: text, is_daily: 1, daily_date: today() });
  await session.screenshot('daily-saved');

  // The driver ends the program; a new session starts it again on the same data folder.
  await machine.close(session);
  session = await openProgram(machine);
  await session.go('/daily');
  const content = await session.waitForElement('.note-editor-content');
  await waitFor(async () => (await content.text()).trim() === text, 'the saved text after the restart');
  assert.equal(await (await session.find('.note-title-input')).property('value'), `${today()} 的日记`);
});

programTest('a note made in the new-note dialog, typed in, saved with Ctrl+S, and read back after a restart', async (machine) => {
  const title = '真实程序里的笔记';
  const text = '用 WebKit 写下并保存 with Ctrl+S';
  let session = await openProgram(machine);
  const route = await typeNewNote(session, title, text);
  await session.chord(CONTROL, 's');
  await session.message('保存成功');
  assert.deepEqual(await machine.query('SELECT title, content FROM notes'), [{ title, content: text }]);
  await session.screenshot('note-saved');

  await machine.close(session);
  session = await openProgram(machine);
  await session.go(route);
  const content = await session.waitForElement('.note-editor-content');
  await waitFor(async () => (await content.text()).trim() === text, 'the saved body after the restart');
  assert.equal(await (await session.find('.note-title-input')).property('value'), title);
});

programTest('without the automation argument the program refuses a WebDriver session', async (machine) => {
  await assert.rejects(machine.open({ args: [], patience: 30_000 }), (err) => {
    assert.ok(err instanceof WebDriverError || /no session/.test(err.message), err.message);
    return true;
  });
  // The program itself started and made its data folder: it only refused to be driven.
  await waitFor(async () => (await machine.query('SELECT count(*) AS n FROM notes')).length === 1, 'app.db');
});

programTest('the note graph is laid out by its worker in the real web view', async (machine) => {
  // The library is written straight into "app.db" between two starts: a hub with twelve spokes.
  await machine.close(await openProgram(machine));
  const links = Array.from({ length: 12 }, (_, i) => `(1, ${i + 2})`).join(', ');
  await run('sqlite3', [
    path.join(machine.dataDir, 'app.db'),
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 13)
       INSERT INTO notes (id, title, content) SELECT i, '图谱' || i, '' FROM n;
     INSERT INTO note_links (source_id, target_id) VALUES ${links};`,
  ]);
  const session = await openProgram(machine);
  await session.go('/graph');
  await session.waitForElement('.graph-counts', '13 个节点 / 12 条连线');
  await session.waitForElement('.graph-canvas[data-graph-state="drawn"]');
  // Only the worker's layout puts every spoke about a link's length from the hub; had the worker
  // not run, the page would have reported it on the console, which fails the scenario too.
  const places = await session.execute(
    "const probe = document.querySelector('.graph-canvas').noteGraphProbe; return Array.from({ length: 13 }, (_, i) => probe.position(String(i + 1)));",
  );
  for (let i = 1; i < 13; i++) {
    const length = Math.hypot(places[i].x - places[0].x, places[i].y - places[0].y);
    assert.ok(length > 60 && length < 250, `spoke ${i + 1} is ${length} from the hub: ${JSON.stringify(places)}`);
  }
  await session.screenshot('graph-force');
});
