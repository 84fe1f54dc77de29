import assert from 'node:assert/strict';
import { appTest, saveScreenshot, typeInOneTask, waitFor } from './harness.mjs';
import { settled } from './dialogs.mjs';

const palette = (page) => page.locator('.command-palette');
const entryTexts = (page) => page.locator('.palette-entry .palette-entry-label').allTextContents();
const selectedText = (page) => page.locator('.palette-entry-selected .palette-entry-label').textContent();

/** Waits until the palette is open with its input focused, so keys reach it. */
async function focusedInput(app) {
  await palette(app.page).locator('.palette-input input').waitFor();
  await waitFor(() => app.page.evaluate(() => document.activeElement?.closest('.palette-input') !== null), 'the focused input');
}

async function openPalette(app) {
  await app.page.keyboard.press('Control+k');
  await focusedInput(app);
}


/**
 * Types `text` over whatever the palette's input holds, a character at a time, all within one task
 * of the page: as fast as typing can be on any machine. Keys sent one by one can reach a busy page
 * further apart than the pause after which the palette searches, and each would then search.
 */
const typeFast = (page, text) => typeInOneTask(palette(page).locator('.palette-input input'), text);

async function closed(app) {
  await waitFor(async () => !(await palette(app.page).locator('.palette-input').isVisible()), 'the palette to close');
}

appTest('the palette finds pages and notes, moves with wrap-around and opens the choice', async (app) => {
  const { page, server } = app;
  const note = await server.ipc('create_note', { input: { title: 'Alarm', content: 'how to set the alarm clock' } });
  // Markup in a note body reaches the snippet as it is stored: it must stay text.
  const hostile = await server.ipc('create_note', {
    input: { title: 'Raw', content: '<img src=x onerror="window.__injected=1"> set it <b>bold</b>' },
  });
  await app.open('/');
  await openPalette(app);
  assert.equal(await palette(page).locator('.palette-input input').getAttribute('placeholder'), '搜索笔记或跳转页面...');
  assert.deepEqual(await entryTexts(page), [
    '首页', '笔记列表', '搜索', '每日笔记', '标签', '知识图谱', 'AI 助手', '回收站', '设置', '关于', '快捷键 (F1)',
  ]);

  const since = app.calls.length;
  await typeFast(page, 'set');
  await palette(page).locator('.palette-section', { hasText: '笔记' }).waitFor();
  const texts = await entryTexts(page);
  assert.equal(texts[0], '设置', '"/settings" contains the text');
  assert.deepEqual(new Set(texts.slice(1)), new Set(['Alarm', 'Raw']));
  const searches = app.callsOf('search_notes').filter((c) => app.calls.indexOf(c) >= since);
  assert.deepEqual(searches.map((c) => c.args), [{ query: 'set' }], 'one search, without a limit');

  // The backend's marks are highlighted; everything else in the snippet is text.
  const alarm = palette(page).locator('.palette-entry', { hasText: 'Alarm' });
  assert.equal(await alarm.locator('mark').textContent(), 'set');
  const other = palette(page).locator('.palette-entry', { hasText: 'Raw' });
  assert.match(await other.locator('.palette-entry-snippet').textContent(), /<img src=x onerror=/);
  assert.equal(await palette(page).locator('img, b').count(), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  await settled(page);
  await saveScreenshot(page, 'palette-search');

  // ArrowUp from the first entry goes to the last, ArrowDown from the last to the first.
  assert.equal(await selectedText(page), '设置');
  await page.keyboard.press('ArrowUp');
  assert.equal(await selectedText(page), texts.at(-1));
  await page.keyboard.press('ArrowDown');
  assert.equal(await selectedText(page), '设置');
  await page.keyboard.press('ArrowDown');
  assert.equal(await selectedText(page), texts[1]);
  await alarm.hover();
  assert.equal(await selectedText(page), 'Alarm');
  await page.keyboard.press('Enter');
  await waitFor(() => app.route() === `/notes/${note.id}`, 'the chosen note');
  await closed(app);
  void hostile;

  // Reopened, it has forgotten the last query; Enter on a page goes there.
  await openPalette(app);
  assert.equal(await palette(page).locator('.palette-input input').inputValue(), '');
  await page.keyboard.type('回收');
  assert.deepEqual(await entryTexts(page), ['回收站']);
  await page.keyboard.press('Enter');
  await waitFor(() => app.route() === '/trash', 'the trash');
  await closed(app);
});

appTest('fast typing sends one search for the text present after the pause', async (app) => {
  const { page, server } = app;
  await server.ipc('create_note', { input: { title: '闹钟', content: 'alarm at seven' } });
  await app.open('/');
  await openPalette(app);
  const since = app.calls.length;
  await typeFast(page, 'alarm');
  await palette(page).locator('.palette-entry', { hasText: '闹钟' }).waitFor();
  // A search that an earlier key had started would have left before the one for the whole text.
  const searches = app.calls.slice(since).filter((c) => c.cmd === 'search_notes');
  assert.deepEqual(searches.map((c) => c.args), [{ query: 'alarm' }]);

  // Nothing anywhere: the empty state.
  await page.keyboard.press('Control+a');
  await typeFast(page, 'zzqqxx');
  await palette(page).getByText('未找到匹配结果').waitFor();
  await waitFor(() => app.callsOf('search_notes').some((c) => c.args.query === 'zzqqxx'), 'the search for zzqqxx');
  // Clearing the text brings back all pages at once, with no search.
  const before = app.callsOf('search_notes').length;
  await palette(page).locator('.palette-input input').fill('');
  assert.equal((await entryTexts(page)).length, 11);
  // A search the clearing had started would leave before the one typed after it.
  await typeFast(page, 'alarm');
  await palette(page).locator('.palette-entry', { hasText: '闹钟' }).waitFor();
  assert.deepEqual(app.callsOf('search_notes').slice(before).map((c) => c.args), [{ query: 'alarm' }]);
  await palette(page).locator('.palette-input input').fill('');

  // Enter with nothing to choose just closes.
  await page.keyboard.type('zzqqxx');
  await palette(page).getByText('未找到匹配结果').waitFor();
  await page.keyboard.press('Enter');
  await closed(app);
  assert.equal(app.route(), '/');
});

appTest('"f1" in the palette opens the shortcuts dialog, which lists the editor\'s own keys', async (app) => {
  const { page } = app;
  await app.open('/');
  await openPalette(app);
  await page.keyboard.type('f1');
  assert.deepEqual(await entryTexts(page), ['快捷键 (F1)']);
  await page.keyboard.press('Enter');
  await closed(app);
  const dialog = page.locator('.shortcuts-dialog');
  await dialog.getByText('键盘快捷键').waitFor();

  const keysOf = async (description) => {
    const row = dialog.locator('.shortcuts-entry').filter({ has: page.locator('.shortcuts-description', { hasText: new RegExp(`^${description}$`) }) });
    return row.locator('kbd').allTextContents();
  };
  const rows = [
    ['打开命令面板', ['Ctrl', 'K']],
    ['退出专注模式', ['Esc']],
    ['删除线', ['Ctrl', 'Shift', 'S']],
    ['标题 1', ['Ctrl', 'Alt', '1']],
    ['标题 2', ['Ctrl', 'Alt', '2']],
    ['标题 3', ['Ctrl', 'Alt', '3']],
    ['代码块', ['Ctrl', 'Alt', 'C']],
    ['减少缩进', ['Shift', 'Tab']],
  ];
  for (const [description, keys] of rows) assert.deepEqual(await keysOf(description), keys, description);
  assert.deepEqual(await dialog.locator('.shortcuts-group-title').allTextContents(), [
    '全局', '编辑器 - 文本格式', '编辑器 - 段落', '编辑器 - 操作',
  ]);
  assert.equal(await dialog.locator('.shortcuts-entry').count(), 23);
  await settled(page);
  await saveScreenshot(page, 'shortcuts-dialog');

  // F1 toggles it.
  await page.keyboard.press('F1');
  await waitFor(async () => !(await dialog.locator('.shortcuts-body').isVisible()), 'the dialog to close');
  await page.keyboard.press('F1');
  await dialog.locator('.shortcuts-body').waitFor();
});

appTest('the header button and the tray open the palette; Ctrl+K and Escape close it', async (app) => {
  const { page, server } = app;
  await app.open('/');
  await page.getByRole('button', { name: '搜索 (Ctrl+K)' }).click();
  await focusedInput(app);
  await page.keyboard.press('Escape');
  await closed(app);

  await server.fakeEvent('tray:open-search', null);
  await palette(page).locator('.palette-input').waitFor();
  await page.keyboard.press('Control+k');
  await closed(app);
});
