// The last roads on which what the user wrote could be lost or changed without a word: opening a
// linked Markdown file again over a body saved in the program, the update dialog's restart, a
// page that fails to draw, the tray's quit while a question is open, and the writing assistant's
// answer to a failed request.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after } from 'node:test';
import { answerLeaveQuestion, leaveQuestion, settled } from './dialogs.mjs';
import { editorBody, openNote } from './editing.mjs';
import { appTest, saveScreenshot, waitFor, waitForNoteTitle } from './harness.mjs';

/** Types at the end of the open note's body and waits for the unsaved mark. */
async function typeAtEnd(page, text) {
  await editorBody(page).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
  await page.locator('.note-editor-unsaved', { hasText: '未保存' }).waitFor();
}

const exitCalls = async (server) => (await server.platformCalls()).filter((c) => c.cmd === 'plugin:process|exit').length;

/** The last "ui:unsaved-edits-changed" the page told the backend. */
const lastUnsavedReport = (app) => app.emits.filter((e) => e.event === 'ui:unsaved-edits-changed').at(-1)?.payload;

// ---------- a linked Markdown file opened again ----------

const fileOrNote = (page) => page.locator('.file-or-note-question');

async function answerFileOrNote(page, choice) {
  await fileOrNote(page).locator('.file-or-note-body').waitFor();
  await settled(page);
  await fileOrNote(page).getByRole('button', { name: choice, exact: true }).click();
  await fileOrNote(page).waitFor({ state: 'detached' });
}

appTest('a linked Markdown file opened again never replaces what was saved in the program unasked', async (app) => {
  const { page, server } = app;
  const file = await server.userFile('计划.md', '# 计划\n\n第一版\n');
  await app.open('/');
  await server.fakeEvent('open-md-file', file);
  await waitForNoteTitle(page, '计划');
  await waitFor(async () => (await editorBody(page).textContent()).includes('第一版'), 'the file in the editor');
  const id = Number(app.route().split('/').at(-1));
  const content = async () => (await server.ipc('get_note', { id })).content;

  // Edited and saved in the program; then the file changes too.
  await typeAtEnd(page, '，程序里的修改');
  await page.keyboard.press('Control+s');
  await app.message('保存成功').waitFor();
  await server.userFile('计划.md', '# 计划\n\n第二版\n');
  await server.fakeEvent('open-md-file', file);
  await fileOrNote(page).locator('.file-or-note-body', { hasText: '「计划」在 Cairnote 里保存过修改，计划.md 之后也改过了。' }).waitFor();
  await settled(page);
  await saveScreenshot(page, 'markdown-file-or-note');
  assert.match(await content(), /程序里的修改/);

  // 取消: nothing changes.
  await answerFileOrNote(page, '取消');
  assert.match(await content(), /第一版，程序里的修改/);

  // 保留笔记: the body stays, and the same file asks no more.
  await server.fakeEvent('open-md-file', file);
  await answerFileOrNote(page, '保留笔记');
  assert.match(await content(), /第一版，程序里的修改/);
  assert.equal((await server.ipc('open_markdown_file', { filePath: file })).conflict, false);
  assert.match(await content(), /第一版，程序里的修改/);

  // A newer file asks again; 用文件替换 shows it, and the body it replaced is in the trash.
  await server.userFile('计划.md', '# 计划\n\n第三版\n');
  await server.fakeEvent('open-md-file', file);
  await answerFileOrNote(page, '用文件替换');
  await app.message('已用 md 文件的内容替换笔记，原来的内容在回收站').waitFor();
  await waitFor(async () => (await editorBody(page).textContent()).includes('第三版'), 'the file in the editor');
  assert.equal(await content(), '# 计划\n\n第三版\n');
  const trash = await server.ipc('list_trash', {});
  assert.deepEqual(
    trash.items.map((n) => [n.title, /第一版，程序里的修改/.test(n.content)]),
    [['计划（替换前）', true]],
  );

  // The question before leaving comes first; its 保存 is not overwritten by the file.
  await typeAtEnd(page, '，又一处修改');
  await server.userFile('计划.md', '# 计划\n\n第四版\n');
  await server.fakeEvent('open-md-file', file);
  await answerLeaveQuestion(page, '保存');
  await answerFileOrNote(page, '保留笔记');
  assert.match(await content(), /第三版，又一处修改/);
  await waitFor(async () => (await editorBody(page).textContent()).includes('又一处修改'), 'the saved body in the editor');
});

// ---------- the writing assistant ----------

/** A model service that takes requests and never answers, until it is stopped. */
async function silentService() {
  const open = new Set();
  const service = http.createServer((request, response) => open.add(response));
  await new Promise((resolve) => service.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${service.address().port}`,
    stop: () => {
      service.closeAllConnections();
      return new Promise((resolve) => service.close(resolve));
    },
  };
}

async function selectFirstParagraph(page) {
  await editorBody(page).focus();
  await page.keyboard.press('Control+Home');
  await page.keyboard.press('Shift+End');
}

appTest('the writing assistant never puts an error in place of the paragraph', async (app) => {
  const { page, server } = app;
  const note = await server.ipc('create_note', { input: { title: '写作', content: '要改写的一段。\n\n后面的一段。' } });
  for (const model of await server.ipc('list_ai_models')) await server.ipc('delete_ai_model', { id: model.id });
  await app.open('/');
  await openNote(app, note);
  const popup = page.locator('.ai-write-popup');

  // A call that fails at once: its text is shown, only 丢弃 is offered.
  await selectFirstParagraph(page);
  await popup.getByRole('button', { name: '改写' }).click();
  await popup.locator('.ai-write-error', { hasText: /^错误: / }).waitFor();
  await popup.getByRole('button', { name: '丢弃' }).waitFor();
  assert.equal(await popup.getByRole('button', { name: '替换' }).count(), 0);
  await saveScreenshot(page, 'ai-write-failed');
  await popup.getByRole('button', { name: '丢弃' }).click();
  await popup.waitFor({ state: 'detached' });
  assert.match(await editorBody(page).innerText(), /^要改写的一段。\n+后面的一段。$/);

  // A stream that breaks after a piece of the answer: the piece and the error are shown apart,
  // and neither can replace the paragraph.
  const service = await silentService();
  try {
    await server.ipc('create_ai_model', { input: { name: '不回答的模型', provider: 'ollama', api_url: service.url, model_id: 'm' } });
    const [model] = await server.ipc('list_ai_models');
    await server.ipc('set_default_ai_model', { id: model.id });
    await selectFirstParagraph(page);
    await popup.getByRole('button', { name: '续写' }).click();
    await app.waitForCall('ai_write_assist');
    await popup.locator('.ai-write-waiting').waitFor();
    await server.fakeEvent('ai-write:token', '写了一半');
    await server.fakeEvent('ai-write:error', '连接中断');
    await popup.locator('.ai-write-error', { hasText: '错误: 连接中断' }).waitFor();
    assert.equal(await popup.locator('.ai-write-body').innerText(), '写了一半');
    assert.equal(await popup.getByRole('button', { name: '替换' }).count(), 0);
  } finally {
    await service.stop();
  }
  await popup.getByRole('button', { name: '丢弃' }).click();
  await popup.waitFor({ state: 'detached' });
  assert.doesNotMatch(await editorBody(page).innerText(), /错误|写了一半/);
  assert.match(await editorBody(page).innerText(), /要改写的一段。/);
});

// ---------- the update dialog's restart ----------

// A loopback update server with a package signed at test time; the test server's updater reads
// its address, key and release tree from the environment.
const updateRoot = mkdtempSync(path.join(tmpdir(), 'cairnote-roads-update-'));
const installDir = path.join(updateRoot, 'opt', 'cairnote');
mkdirSync(installDir, { recursive: true });
writeFileSync(path.join(installDir, 'cairnote-release'), '');
writeFileSync(path.join(installDir, 'cairnote'), 'old program');
const keyDir = path.join(updateRoot, 'key');
mkdirSync(keyDir);
execFileSync('minisign', ['-G', '-W', '-p', path.join(keyDir, 'key.pub'), '-s', path.join(keyDir, 'key.sec')], { stdio: 'ignore' });
const tree = path.join(updateRoot, 'tree');
mkdirSync(tree);
writeFileSync(path.join(tree, 'cairnote-release'), '');
writeFileSync(path.join(tree, 'cairnote'), 'new program\n');
const platform = `linux-${process.arch === 'x64' ? 'x86_64' : 'aarch64'}`;
const packageFile = path.join(updateRoot, 'cairnote-1.0.1.tar.gz');
execFileSync('tar', ['-czf', packageFile, '-C', tree, '.']);
execFileSync('minisign', ['-S', '-W', '-s', path.join(keyDir, 'key.sec'), '-m', packageFile, '-t', `cairnote 1.0.1 ${platform}`], { stdio: 'ignore' });
const updateServer = http.createServer((request, response) => {
  if (request.url === '/update.json') {
    const signature = readFileSync(`${packageFile}.minisig`).toString('base64');
    response.writeHead(200, { 'Content-Type': 'application/json' });
    return response.end(JSON.stringify({ version: '1.0.1', platforms: { [platform]: { url: `${updateBase}/cairnote.tar.gz`, signature } } }));
  }
  if (request.url === '/cairnote.tar.gz') return response.end(readFileSync(packageFile));
  return response.writeHead(404).end();
});
await new Promise((resolve) => updateServer.listen(0, '127.0.0.1', resolve));
const updateBase = `http://127.0.0.1:${updateServer.address().port}`;
process.env.CAIRNOTE_TEST_UPDATE_ENDPOINTS = `${updateBase}/update.json`;
process.env.CAIRNOTE_TEST_UPDATE_PUBKEY = readFileSync(path.join(keyDir, 'key.pub')).toString('base64');
process.env.CAIRNOTE_TEST_UPDATE_INSTALL_DIR = installDir;
after(() => {
  updateServer.close();
  rmSync(updateRoot, { recursive: true, force: true });
});

appTest('the update dialog asks before its restart ends an edited note', async (app) => {
  const { page, server } = app;
  const note = await server.ipc('create_note', { input: { title: '更新前', content: '已存的' } });
  await app.open('/');
  await openNote(app, note);
  await typeAtEnd(page, '，没存的');
  const restarts = async () => (await server.platformCalls()).filter((c) => c.cmd === 'plugin:process|restart').length;

  await server.fakeEvent('tray:check-update', null);
  const dialog = page.locator('.ant-modal').filter({ hasText: '软件更新' });
  await dialog.getByRole('button', { name: '安装更新' }).click();
  await dialog.getByText('下载完成，重启应用以完成更新').waitFor();

  // 取消 keeps the program and the edits.
  await dialog.getByRole('button', { name: '重启应用' }).click();
  await leaveQuestion(page).locator('.leave-question-body', { hasText: '「更新前」有未保存的修改。' }).waitFor();
  await settled(page);
  await saveScreenshot(page, 'update-restart-question');
  await answerLeaveQuestion(page, '取消');
  assert.equal(await restarts(), 0);
  await page.locator('.note-editor-unsaved', { hasText: '未保存' }).waitFor();

  // 保存 stores them, then restarts.
  await dialog.getByRole('button', { name: '重启应用' }).click();
  await answerLeaveQuestion(page, '保存');
  await waitFor(async () => (await restarts()) === 1, 'the restart');
  assert.equal((await server.ipc('get_note', { id: note.id })).content, '已存的，没存的');
});

// ---------- a page that fails to draw ----------

appTest('the unsaved text survives a page that fails to draw, and the tray still asks before quitting', async (app) => {
  const { page, server } = app;
  const note = await server.ipc('create_note', { input: { title: '出错前', content: '已存的' } });
  await app.open('/');
  await openNote(app, note);
  await typeAtEnd(page, '，出错前没存的字');

  // A reminder whose description is no text cannot be drawn: the interface fails as a whole.
  await server.fakeEvent('task:reminder', { id: 99, title: '坏提醒', description: { not: 'text' } });
  await page.getByText('页面出错了').waitFor();
  const kept = page.locator('.error-screen-kept-text');
  await page.locator('.error-screen-kept-title', { hasText: '「出错前」有未保存的修改，内容保留在下面：' }).waitFor();
  assert.equal(await kept.inputValue(), '已存的，出错前没存的字');
  await saveScreenshot(page, 'error-screen-kept-edits');
  // The backend still knows of them, so the tray's quit asks; 取消 keeps the program.
  assert.equal(lastUnsavedReport(app), true);
  await server.fakeEvent('app:quit-requested', null);
  await leaveQuestion(page).locator('.leave-question-body', { hasText: '「出错前」有未保存的修改。' }).waitFor();
  await answerLeaveQuestion(page, '取消');
  assert.equal(await exitCalls(server), 0);

  // 复制 puts the text on the clipboard; 保存 stores it.
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
  await page.locator('.error-screen').getByRole('button', { name: '复制' }).click();
  await app.message('已复制').waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '已存的，出错前没存的字');
  await page.locator('.error-screen').getByRole('button', { name: '保存' }).click();
  await page.locator('.error-screen-kept-title', { hasText: '「出错前」的修改已保存。' }).waitFor();
  assert.equal((await server.ipc('get_note', { id: note.id })).content, '已存的，出错前没存的字');
  await waitFor(() => lastUnsavedReport(app) === false, 'the backend told nothing is unsaved');

  // 重试 brings the interface back, with the saved note.
  await page.getByRole('button', { name: '重试' }).click();
  await waitForNoteTitle(page, '出错前');
  await waitFor(async () => (await editorBody(page).textContent()).includes('出错前没存的字'), 'the saved body');
});

appTest('重试 on the error screen asks before the kept edits are dropped', async (app) => {
  const { page, server } = app;
  const note = await server.ipc('create_note', { input: { title: '重试前', content: '' } });
  await app.open('/');
  await openNote(app, note);
  await typeAtEnd(page, '没存的');
  await server.fakeEvent('task:reminder', { id: 98, title: '坏提醒', due_date: { not: 'text' } });
  await page.locator('.error-screen-kept-text').waitFor();

  await page.getByRole('button', { name: '重试' }).click();
  await answerLeaveQuestion(page, '取消');
  assert.equal(await page.locator('.error-screen-kept-text').inputValue(), '没存的');
  await page.getByRole('button', { name: '重试' }).click();
  await answerLeaveQuestion(page, '不保存');
  await waitForNoteTitle(page, '重试前');
  assert.equal((await server.ipc('get_note', { id: note.id })).content, '');
  await waitFor(() => lastUnsavedReport(app) === false, 'the backend told nothing is unsaved');
});

// ---------- the tray's quit while a question is open ----------

appTest("the tray's quit while a question is open is not dropped: it asks in its turn", async (app) => {
  const { page, server } = app;
  const note = await server.ipc('create_note', { input: { title: '问着的', content: '' } });
  await app.open('/');
  await openNote(app, note);
  await typeAtEnd(page, '没存的');

  await page.locator('.sidebar-nav .ant-menu-title-content', { hasText: '标签' }).click();
  await leaveQuestion(page).locator('.leave-question-body').waitFor();
  await server.fakeEvent('app:quit-requested', null);
  // The road that asked is called off; the quit then asks for itself (the question stays on
  // screen), and its 不保存 ends the program where the page was.
  await settled(page);
  await leaveQuestion(page).getByRole('button', { name: '取消', exact: true }).click();
  assert.equal(await exitCalls(server), 0);
  await answerLeaveQuestion(page, '不保存');
  await waitFor(async () => (await exitCalls(server)) === 1, 'the program ended');
  assert.equal(app.route(), `/notes/${note.id}`);
  assert.equal((await server.ipc('get_note', { id: note.id })).content, '');
});

// ---------- a road out that stops after 不保存 ----------

const commandUrl = (cmd) => (url) => decodeURIComponent(new URL(url).pathname) === `/__ipc/${cmd}`;

/** The next call of `cmd` fails with `error`. */
const refuse = (page, cmd, error) => page.route(commandUrl(cmd), (route) => route.fulfill({ json: { ok: false, error } }), { times: 1 });

/**
 * Roads out of an edited note that the user lets go with 不保存 and that then stop short of
 * leaving it: `take` sets the road going up to the question; `stop` makes it stop and waits
 * until it has.
 */
const STOPPING_ROADS = [
  {
    name: '取消 in the file-or-note question',
    picture: 'edits-kept-after-cancelled-open',
    take: async ({ server }) => {
      // A linked note changed in the program, and its file changed too.
      const file = await server.userFile('两边都改.md', '# 两边都改\n\n第一版\n');
      const { noteId } = await server.ipc('open_markdown_file', { filePath: file });
      await server.ipc('update_note', { id: noteId, input: { title: '两边都改', content: '程序里改过' } });
      await server.userFile('两边都改.md', '# 两边都改\n\n第二版\n');
      await server.fakeEvent('open-md-file', file);
    },
    stop: ({ page }) => answerFileOrNote(page, '取消'),
  },
  {
    name: 'a Markdown file that cannot be opened',
    take: async ({ server }) => server.fakeEvent('open-md-file', path.join(server.root, 'files', '不存在.md')),
    stop: (app) => app.shown('不存在.md 失败'),
  },
  {
    name: 'a note that cannot be created',
    take: async ({ page }) => {
      await page.keyboard.press('Control+n');
      await page.getByPlaceholder('输入笔记标题').fill('新的一篇');
      await refuse(page, 'create_note', '数据库错误: 磁盘已满');
      await page.getByPlaceholder('输入笔记标题').press('Enter');
    },
    stop: async (app) => {
      await app.shown('数据库错误: 磁盘已满');
      await app.page.locator('.new-note-dialog').getByRole('button', { name: /^取\s*消$/ }).click();
      await waitFor(async () => !(await app.page.locator('.new-note-dialog').isVisible()), 'the new-note dialog closed');
    },
  },
  {
    name: 'a restart that fails',
    take: async ({ page, server }) => {
      await server.fakeEvent('tray:check-update', null);
      const dialog = page.locator('.ant-modal').filter({ hasText: '软件更新' });
      await dialog.getByRole('button', { name: '安装更新' }).click();
      await dialog.getByText('下载完成，重启应用以完成更新').waitFor();
      await refuse(page, 'plugin:process|restart', '无法启动新版本');
      await dialog.getByRole('button', { name: '重启应用' }).click();
    },
    stop: async ({ page }) => {
      const failure = page.locator('.ant-modal-confirm', { hasText: '更新失败' });
      await failure.getByText('无法启动新版本').waitFor();
      await failure.getByRole('button').click();
      await page.locator('.ant-modal').filter({ hasText: '软件更新' }).locator('.ant-modal-close').click();
      await settled(page);
    },
  },
  {
    name: 'a quit that fails',
    take: async ({ page, server }) => {
      await refuse(page, 'plugin:process|exit', '退出被拒绝');
      await server.fakeEvent('app:quit-requested', null);
    },
    stop: (app) => app.shown('退出失败: 退出被拒绝'),
  },
];

for (const road of STOPPING_ROADS) {
  appTest(`edits dropped for a road out that stops are unsaved edits again: ${road.name}`, async (app) => {
    const { page, server } = app;
    const note = await server.ipc('create_note', { input: { title: '路上', content: '已存的' } });
    await app.open('/');
    await openNote(app, note);
    await typeAtEnd(page, '，没存的');

    await road.take(app);
    await answerLeaveQuestion(page, '不保存');
    await road.stop(app);

    // Still the note, as typed, marked unsaved on the page, its tab and for the tray's quit.
    assert.equal(app.route(), `/notes/${note.id}`);
    assert.equal(await editorBody(page).textContent(), '已存的，没存的');
    await page.locator('.note-editor-unsaved', { hasText: '未保存' }).waitFor();
    assert.deepEqual(await app.tabTitles(), ['路上 •']);
    assert.equal(lastUnsavedReport(app), true);
    assert.equal((await server.ipc('get_note', { id: note.id })).content, '已存的');
    if (road.picture) await saveScreenshot(page, road.picture);

    // Ctrl+S stores what is on screen.
    await page.keyboard.press('Control+s');
    await app.shown('保存成功');
    assert.equal((await server.ipc('get_note', { id: note.id })).content, '已存的，没存的');
    await waitFor(async () => (await page.locator('.note-editor-unsaved').count()) === 0, 'the unsaved mark gone');
  });
}
