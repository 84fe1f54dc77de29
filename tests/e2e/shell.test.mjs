import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { appTest, waitFor, waitForNoteTitle } from './harness.mjs';

const NAV_LABELS = ['首页', '笔记', '搜索', '每日笔记', '标签', '待办', '知识图谱', 'AI 问答', '关于'];

appTest('the shell renders its sidebar, title bar and window buttons', async (app) => {
  const { page } = app;
  await app.open('/');
  assert.equal(await page.locator('.sidebar-title').textContent(), 'Cairnote');
  const nav = page.locator('.sidebar-nav .ant-menu-title-content');
  assert.deepEqual((await nav.allTextContents()).map((t) => t.trim()), NAV_LABELS);
  await page.locator('.app-sidebar').getByRole('button', { name: '新建笔记' }).waitFor();
  await page.locator('.folder-section', { hasText: '暂无文件夹' }).waitFor();
  await page.locator('.sidebar-trash', { hasText: '回收站' }).waitFor();
  for (const name of ['后退 (Alt+←)', '前进 (Alt+→)', '搜索 (Ctrl+K)', '切换主题', '设置', '窗口置顶', '最小化', '最大化', '关闭']) {
    await page.getByRole('button', { name, exact: true }).waitFor();
  }
  // The shell's first loads, in the order the sidebar sends them.
  const firstLoads = app.calls.map((c) => c.cmd).filter((cmd) => cmd === 'get_task_stats' || cmd === 'list_folders');
  assert.deepEqual(firstLoads.slice(0, 2), ['get_task_stats', 'list_folders']);
  assert.ok(app.callsOf('take_pending_open_md_path').length === 1);
});

appTest('the window buttons ask the window to minimise, maximise and close', async (app) => {
  const { page, server } = app;
  await app.open('/');
  await page.getByRole('button', { name: '最小化', exact: true }).click();
  await page.getByRole('button', { name: '最大化', exact: true }).click();
  await page.getByRole('button', { name: '关闭', exact: true }).click();
  const wanted = ['plugin:window|minimize', 'plugin:window|toggle_maximize', 'plugin:window|close'];
  const calls = await waitFor(async () => {
    const seen = (await server.platformCalls()).map((c) => c.cmd).filter((cmd) => wanted.includes(cmd));
    return seen.length === 3 && seen;
  }, 'the three window calls');
  assert.deepEqual(calls, wanted);
});

appTest('the navigation highlights the page being shown', async (app) => {
  const { page } = app;
  await app.open('/');
  const selected = () => page.locator('.app-sidebar .ant-menu-item-selected').allTextContents();
  const cases = [
    { route: '/', selected: ['首页'] },
    { route: '/notes', selected: ['笔记'] },
    // No note 12: its page says so and goes back to the list.
    { route: '/notes/12', selected: ['笔记'], lands: '/notes' },
    { route: '/tasks', selected: ['待办'] },
    { route: '/trash', selected: ['回收站'] },
    { route: '/settings', selected: [] },
  ];
  for (const c of cases) {
    await app.go(c.route);
    // Where the page ends up before the next route is set: a redirect still on its way would
    // otherwise overtake it.
    await waitFor(() => app.route() === (c.lands ?? c.route), `${c.route} shown`);
    await waitFor(async () => isDeepStrictEqual(await selected(), c.selected), `${c.route} selecting ${c.selected}`);
  }
  await page.locator('.sidebar-nav').getByText('每日笔记').click();
  await waitFor(() => app.route() === '/daily', 'the daily route');
});

appTest('focus mode hides the sidebar, header and tabs, and Escape brings them back afresh', async (app) => {
  const { page, server } = app;
  await server.ipc('create_folder', { name: '收集箱' });
  const note = await server.ipc('create_note', { input: { title: '专注', content: '' } });
  await app.open(`/notes/${note.id}`);
  await page.locator('.note-tab').waitFor();
  await app.folderRow('收集箱').click();
  await page.locator('.folder-row-selected').waitFor();

  await page.keyboard.press('F11');
  await page.locator('.app-sidebar').waitFor({ state: 'detached' });
  assert.equal(await page.locator('.app-header').count(), 0);
  assert.equal(await page.locator('.tab-bar').count(), 0);
  assert.equal(await page.locator('.app-content').evaluate((el) => getComputedStyle(el).paddingTop), '0px');

  const since = app.calls.length;
  await page.keyboard.press('Escape');
  await page.locator('.app-sidebar').waitFor();
  await page.locator('.app-header').waitFor();
  await page.locator('.note-tab').waitFor();
  // Shown afresh: the counts and the folders are loaded again and nothing is selected.
  await app.waitForCall('get_task_stats', since);
  await app.waitForCall('list_folders', since);
  await app.folderRow('收集箱').waitFor();
  assert.equal(await page.locator('.folder-row-selected').count(), 0);
  assert.equal(await page.locator('.app-content').evaluate((el) => getComputedStyle(el).paddingTop), '24px');
});

appTest('a page that fails to draw shows the error screen, and "重试" draws it again', async (app) => {
  const { page, server } = app;
  const note = await server.ipc('create_note', { input: { title: '恢复后的笔记', content: '' } });
  await app.open('/');
  // The backend answers this one load with nothing where the page expects a note.
  await page.route('**/__ipc/get_note', (route) => route.fulfill({ json: { ok: true, value: null } }), { times: 1 });
  await app.go(`/notes/${note.id}`);
  await page.getByText('页面出错了').waitFor();
  await page.locator('.ant-result-subtitle', { hasText: 'null' }).waitFor();
  assert.equal(await page.locator('.app-sidebar').count(), 0, 'the whole interface is replaced');

  await page.getByRole('button', { name: '重试' }).click();
  await waitForNoteTitle(page, '恢复后的笔记');
  await page.locator('.app-sidebar').waitFor();
  assert.equal(await page.getByText('页面出错了').count(), 0);
});

appTest('tray events open the daily page and report a tray push', async (app) => {
  const { page, server } = app;
  await app.open('/');
  await server.fakeEvent('tray:open-daily', null);
  await waitFor(() => app.route() === '/daily', 'the daily route after the tray event');

  const stats = { assetsSize: 0, foldersCount: 0, imagesCount: 0, notesCount: 3, pdfsCount: 0, sourcesCount: 0, tagsCount: 0 };
  const outcomes = [
    { payload: { stats, success: true }, text: '已同步 3 条笔记到云端' },
    { payload: { success: true }, text: '同步成功' },
    { payload: { error: '连接被拒绝', success: false }, text: '同步失败：连接被拒绝' },
    { payload: { success: false }, text: '同步失败：未知错误' },
  ];
  for (const { payload, text } of outcomes) {
    await server.fakeEvent('sync:manual-push-result', payload);
    await app.message(text).waitFor();
  }
});

appTest('a Markdown file handed over by a second launch opens as a note', async (app) => {
  const { page, server } = app;
  const file = await server.userFile('周计划.md', '# 周计划\n\n- 写测试\n');
  await app.open('/');
  await server.fakeEvent('open-md-file', file);
  const call = await app.waitForCall('open_markdown_file');
  assert.deepEqual(call.args, { filePath: file });
  await waitFor(() => /^\/notes\/\d+$/.test(app.route()), 'the editor route');
  await page.locator('.note-tab', { hasText: '周计划' }).waitFor();

  // An empty path is ignored.
  const before = app.callsOf('open_markdown_file').length;
  await server.fakeEvent('open-md-file', '');
  await server.fakeEvent('tray:open-daily', null);
  await waitFor(() => app.route() === '/daily', 'the next event');
  assert.equal(app.callsOf('open_markdown_file').length, before);
});

appTest('the sidebar opens a local Markdown file chosen in the dialog, or says why it could not', async (app) => {
  const { page, server } = app;
  const file = await server.userFile('读书笔记.md', '# 读书笔记\n');
  await app.open('/');
  await server.fakeDialog('open', file);
  await page.getByRole('button', { name: '打开本机 .md 文件' }).click();
  await page.locator('.note-tab', { hasText: '读书笔记' }).waitFor();
  const dialog = (await server.platformCalls()).find((c) => c.cmd === 'plugin:dialog|open');
  assert.ok(dialog, 'the open dialog was shown');
  assert.deepEqual(dialog.args.options.filters, [{ name: 'Markdown', extensions: ['md', 'markdown'] }]);

  await server.fakeDialog('open', `${file}.missing`);
  await page.getByRole('button', { name: '打开本机 .md 文件' }).click();
  await app.message('打开失败: ').waitFor();

  // A cancelled dialog opens nothing.
  const before = app.callsOf('open_markdown_file').length;
  await server.fakeDialog('open', null);
  await page.getByRole('button', { name: '打开本机 .md 文件' }).click();
  await waitFor(async () => (await server.platformCalls()).filter((c) => c.cmd === 'plugin:dialog|open').length === 3, 'the third dialog');
  assert.equal(app.callsOf('open_markdown_file').length, before);
});
