import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { AUTOMATION_ARGUMENT, WebDriverError, openProgram, programTest, waitFor } from './webdriver.mjs';

const run = promisify(execFile);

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

programTest('the theme menu writes settings.json', async (machine) => {
  const session = await openProgram(machine);
  await (await session.find('[aria-label="切换主题"]')).click();
  const entry = await session.waitForElement('.ant-dropdown-menu-item', '暖木书房');
  await session.atRest('.ant-dropdown:not(.ant-dropdown-hidden)');
  await entry.click();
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

programTest('without the automation argument the program refuses a WebDriver session', async (machine) => {
  await assert.rejects(machine.open({ args: [], patience: 30_000 }), (err) => {
    assert.ok(err instanceof WebDriverError || /no session/.test(err.message), err.message);
    return true;
  });
  // The program itself started and made its data folder: it only refused to be driven.
  await waitFor(async () => (await machine.query('SELECT count(*) AS n FROM notes')).length === 1, 'app.db');
});
