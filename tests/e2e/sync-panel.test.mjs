import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterEach } from 'node:test';
import { appTest, saveScreenshot, waitFor } from './harness.mjs';

// antd puts a blank between the two characters of a two-character Chinese button label.
const twoChars = (label) => new RegExp(`^${[...label].join('\\s*')}$`);

async function openPanel(app) {
  await app.open('/settings');
  await app.page.locator('.sync-panel').waitFor();
  await app.waitForCall('sync_list_history');
}

const panel = (app) => app.page.locator('.sync-panel');
const button = (app, name) => panel(app).getByRole('button', { name });
const dialogButton = (app, name) => app.page.locator('.ant-modal-confirm').getByRole('button', { name });
const noteTitles = async (server) => (await server.ipc('list_notes', { query: {} })).items.map((n) => n.title).sort();

/** Waits until the open dialogs have finished their opening animation, for a screenshot. */
const settle = (page) =>
  waitFor(
    () => page.evaluate(() => [...document.querySelectorAll('.ant-modal')].every((m) => !/zoom/.test(m.className) && getComputedStyle(m).opacity === '1')),
    'the dialog opened',
  );

appTest('opening the panel reads the WebDAV login, the stored password, the automatic push and the history', async (app) => {
  const { page, server } = app;
  await server.ipc('set_config', { key: 'sync.webdav_url', value: 'https://dav.example.test/dav/notes/' });
  await server.ipc('set_config', { key: 'sync.webdav_username', value: 'me@example.test' });
  await server.ipc('sync_save_webdav_password', { username: 'me@example.test', password: 'app-pass' });
  await server.ipc('set_config', { key: 'sync.auto_enabled', value: 'true' });
  await server.ipc('set_config', { key: 'sync.auto_interval_min', value: '45' });
  await openPanel(app);

  await waitFor(async () => (await page.getByLabel('WebDAV 地址').inputValue()) === 'https://dav.example.test/dav/notes/', 'the URL');
  assert.equal(await page.getByLabel('WebDAV 用户名').inputValue(), 'me@example.test');
  await panel(app).getByText('密码已保存').waitFor();
  assert.match(await page.getByLabel('WebDAV 密码').getAttribute('placeholder'), /已保存密码/);
  assert.deepEqual(app.callsOf('sync_has_webdav_password').map((c) => c.args), [{ username: 'me@example.test' }]);
  assert.deepEqual(app.callsOf('sync_list_history').map((c) => c.args), [{ limit: 20 }]);
  assert.ok(await page.getByRole('checkbox', { name: '启用自动同步' }).isChecked());
  await waitFor(async () => (await page.getByLabel('自动同步间隔（分钟）').inputValue()) === '45', 'the interval');
  // A stored password makes the panel ready without a typed one.
  assert.ok(await button(app, '推送到云端').isEnabled());
  await saveScreenshot(page, 'sync-panel');

  // Pushes of the timer are reported while the panel is shown, and the history is read again.
  const before = app.callsOf('sync_list_history').length;
  await server.fakeEvent('sync:auto-triggered', { stats: { notesCount: 2 }, success: true });
  await app.message('自动同步成功').waitFor();
  await server.fakeEvent('sync:auto-triggered', { error: '认证失败，请检查用户名/密码', success: false });
  await app.message('自动同步失败：认证失败，请检查用户名/密码').waitFor();
  await server.fakeEvent('sync:auto-triggered', { success: false });
  await app.message('自动同步失败：未知错误').waitFor();
  await waitFor(() => app.callsOf('sync_list_history').length === before + 3, 'three history reloads');

  // Once the settings page is left, the panel says nothing about them.
  await app.go('/');
  await page.locator('.sync-panel').waitFor({ state: 'detached' });
  await server.fakeEvent('sync:auto-triggered', { error: '离开后', success: false });
  await server.fakeEvent('tray:open-daily', null); // a later event, to know the first one has arrived
  await waitFor(() => app.route() === '/daily', 'the later event');
  assert.equal(await app.message('离开后').count(), 0);
});

appTest('a fresh panel: nothing stored, WebDAV actions off, a missing interval reads as 30', async (app) => {
  const { page, server } = app;
  await server.ipc('set_config', { key: 'sync.auto_interval_min', value: 'abc' });
  await openPanel(app);
  await waitFor(async () => (await page.getByLabel('自动同步间隔（分钟）').inputValue()) === '30', 'the interval');
  assert.equal(app.callsOf('sync_has_webdav_password').length, 0);
  assert.equal(await page.getByRole('checkbox', { name: '启用自动同步' }).isChecked(), false);
  assert.ok(await page.getByLabel('自动同步间隔（分钟）').isDisabled());
  for (const name of ['推送到云端', '从云端拉取', '查看云端状态', '从其他设备拉取…']) {
    assert.ok(await button(app, name).isDisabled(), `${name} is disabled`);
  }
  assert.match(await page.getByLabel('WebDAV 密码').getAttribute('placeholder'), /^应用密码（不是登录密码）$/);
  // The presets put a service's WebDAV root into the URL field.
  await button(app, '坚果云').click();
  assert.match(await page.getByLabel('WebDAV 地址').inputValue(), /^https:\/\/[^/]+\/dav\/$/);

  await button(app, '查看同步历史').click();
  await page.locator('.ant-modal').getByText('暂无历史记录').waitFor();
  await page.locator('.ant-modal-footer').getByRole('button', { name: twoChars('关闭') }).click();
  await page.locator('.ant-modal').getByText('暂无历史记录').waitFor({ state: 'hidden' });
});

appTest('ZIP export writes the chosen scope to the chosen file; a cancelled dialog or a bad path says so', async (app) => {
  const { page, server } = app;
  await server.ipc('create_note', { input: { title: '随身笔记', content: '正文' } });
  await openPanel(app);

  // Cancelling the save dialog sends nothing.
  await button(app, '导出到 ZIP').click();
  await waitFor(async () => (await server.platformCalls()).some((c) => c.cmd === 'plugin:dialog|save'), 'the save dialog');
  const dialog = (await server.platformCalls()).find((c) => c.cmd === 'plugin:dialog|save');
  assert.deepEqual(dialog.args.options, {
    defaultPath: `cairnote-backup-${new Date().toISOString().slice(0, 10)}.zip`,
    filters: [{ name: 'ZIP', extensions: ['zip'] }],
  });
  assert.equal(app.callsOf('sync_export_to_file').length, 0);

  await button(app, '仅元数据').click();
  const target = path.join(server.root, 'backup.zip');
  await server.fakeDialog('save', target);
  await button(app, '导出到 ZIP').click();
  await app.message('已导出：1 条笔记 / 0 个资产').waitFor();
  assert.ok(existsSync(target));
  assert.deepEqual(app.callsOf('sync_export_to_file')[0].args, {
    scope: { notes: true, images: false, pdfs: false, sources: false, settings: true },
    targetPath: target,
  });

  // A single flag can be switched after a preset.
  await page.getByRole('checkbox', { name: /PDF 原文件/ }).check();
  await server.fakeDialog('save', path.join(server.root, 'no-such-folder', 'backup.zip'));
  await button(app, '导出到 ZIP').click();
  await app.message('导出失败: IO 错误').waitFor();
  assert.deepEqual(app.callsOf('sync_export_to_file')[1].args.scope, { notes: true, images: false, pdfs: true, sources: false, settings: true });

  // Both runs are in the history, newest first; the failed one in red with its error.
  await waitFor(() => app.callsOf('sync_list_history').length >= 3, 'the history reloaded after each run');
  await button(app, '查看同步历史').click();
  const entries = page.locator('.sync-history-item');
  await waitFor(async () => (await entries.count()) === 2, 'two history entries');
  const failed = entries.nth(0);
  const done = entries.nth(1);
  assert.match(await failed.textContent(), /^导出\d{4}-\d\d-\d\d \d\d:\d\d:\d\dIO 错误/);
  assert.match(await failed.locator('.ant-tag').getAttribute('class'), /ant-tag-red/);
  assert.match(await done.textContent(), /^导出.*1 笔记/);
  assert.match(await done.locator('.ant-tag').getAttribute('class'), /ant-tag-purple/);
  await settle(page);
  await saveScreenshot(page, 'sync-history');
});

appTest('ZIP import asks first in either mode; declining sends nothing; each question says what is replaced and where the library before it is kept', async (app) => {
  const { page, server } = app;
  await server.ipc('create_note', { input: { title: '备份里的笔记', content: '' } });
  const packageFile = path.join(server.root, 'package.zip');
  await server.ipc('sync_export_to_file', { scope: { notes: true, images: true, pdfs: true, sources: true, settings: true }, targetPath: packageFile });
  await server.ipc('create_note', { input: { title: '之后写的笔记', content: '' } });
  await openPanel(app);

  await server.fakeDialog('open', packageFile);
  await button(app, '从 ZIP 导入').click();
  const overwriteQuestion = page.locator('.ant-modal-confirm', { hasText: '覆盖式导入 — 危险操作' });
  await overwriteQuestion.waitFor();
  assert.equal(
    await overwriteQuestion.locator('.ant-modal-confirm-content').textContent(),
    '当前本地所有笔记、图片、PDF、Word 都会被清空并替换为该 ZIP 包里的数据。' +
      `导入前的笔记、设置和文件会保留在数据目录 ${server.dataDir} 中（app.db.before-sync、qv_assets.before-sync 等），需要时可用它们找回。确定继续？`,
  );
  await settle(page);
  await saveScreenshot(page, 'sync-import-confirm');
  await dialogButton(app, twoChars('取消')).click();
  await page.locator('.ant-modal-confirm-title', { hasText: '覆盖式导入 — 危险操作' }).waitFor({ state: 'detached' });
  assert.equal(app.callsOf('sync_import_from_file').length, 0);

  await server.fakeDialog('open', packageFile);
  await button(app, '从 ZIP 导入').click();
  await dialogButton(app, '我已备份，继续').click();
  await app.message(/已导入：来自 .+（\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d），1 条笔记/).waitFor();
  assert.deepEqual(app.callsOf('sync_import_from_file')[0].args, { sourcePath: packageFile, mode: 'overwrite' });
  assert.deepEqual(await noteTitles(server), ['备份里的笔记']);
  // What the question named is there.
  for (const kept of ['app.db.before-sync', 'qv_assets.before-sync']) assert.ok(existsSync(path.join(server.dataDir, kept)), kept);

  // Merge asks too: the package's database replaces the notes (local pictures stay), and the
  // question says so and where the library before the import is kept.
  await server.ipc('create_note', { input: { title: '合并前的笔记', content: '' } });
  const localPicture = path.join(server.dataDir, 'qv_assets', 'images', 'local.png');
  await mkdir(path.dirname(localPicture), { recursive: true });
  await writeFile(localPicture, 'png');
  await panel(app).getByRole('radio', { name: '合并（只添加云端有而本地无的资产）' }).check();
  await server.fakeDialog('open', packageFile);
  await button(app, '从 ZIP 导入').click();
  const mergeQuestion = page.locator('.ant-modal-confirm', { hasText: '合并式导入 — 笔记和设置将被替换' });
  await mergeQuestion.waitFor();
  const question = await mergeQuestion.locator('.ant-modal-confirm-content').textContent();
  assert.match(question, /笔记（连同文件夹、标签、AI 对话）和应用设置将被替换为该 ZIP 包里的数据/);
  assert.match(question, /本地有而该 ZIP 包里没有的笔记不会留在资料库中/);
  assert.ok(question.includes(`导入前的笔记和设置会保留在数据目录 ${server.dataDir} 中（app.db.before-sync 等文件）`), question);
  await settle(page);
  await saveScreenshot(page, 'sync-merge-confirm');
  await dialogButton(app, twoChars('取消')).click();
  await mergeQuestion.waitFor({ state: 'detached' });
  assert.equal(app.callsOf('sync_import_from_file').length, 1);
  assert.deepEqual(await noteTitles(server), ['合并前的笔记', '备份里的笔记'].sort());

  await server.fakeDialog('open', packageFile);
  const reloads = app.callsOf('sync_list_history').length;
  await button(app, '从 ZIP 导入').click();
  await dialogButton(app, twoChars('继续')).click();
  await waitFor(() => app.callsOf('sync_list_history').length > reloads, 'the merge import finished');
  assert.equal(app.callsOf('sync_import_from_file')[1].args.mode, 'merge');
  assert.deepEqual(await noteTitles(server), ['备份里的笔记']);
  assert.ok(existsSync(localPicture));
  // The notes merged away are in the kept database.
  assert.ok(existsSync(path.join(server.dataDir, 'app.db.before-sync')));

  // A file that is not a package fails with the prefix.
  await server.fakeDialog('open', await server.userFile('not-a-package.zip', 'plain text'));
  await button(app, '从 ZIP 导入').click();
  await dialogButton(app, twoChars('继续')).click();
  await app.message('导入失败: ').waitFor();

  // The package does not carry the export's own run, still open while it was written: no run
  // that never finished comes back with it.
  await button(app, '查看同步历史').click();
  const entries = page.locator('.sync-history-item');
  await waitFor(async () => (await entries.allTextContents()).some((t) => /^导入.*解析 ZIP 失败/.test(t)), 'the failed import in the history');
  const texts = await entries.allTextContents();
  assert.ok(texts.some((t) => /^导入.*1 笔记$/.test(t)), texts.join('\n'));
  assert.ok(!texts.some((t) => /^导出|未知错误$/.test(t)), texts.join('\n'));
});

appTest('saving the password stores it for the user name and writes the URL and the user name', async (app) => {
  const { page, server } = app;
  await openPanel(app);
  const url = 'https://dav.example.test/dav/cairnote/';
  await page.getByLabel('WebDAV 地址').fill(url);
  await page.getByLabel('WebDAV 用户名').fill('writer');
  assert.ok(await button(app, '保存密码').isDisabled(), 'no password typed yet');
  // The connection test needs a typed password.
  await button(app, '测试连接').click();
  await app.message('请先填写 URL / 用户名 / 密码').waitFor();
  assert.equal(app.callsOf('sync_webdav_test').length, 0);

  await page.getByLabel('WebDAV 密码').fill('s3cret');
  // Typed, the password makes the panel ready.
  assert.ok(await button(app, '推送到云端').isEnabled());
  await button(app, '保存密码').click();
  await app.message('密码已保存').waitFor();
  await panel(app).locator('.ant-tag', { hasText: '密码已保存' }).waitFor();
  assert.equal(await page.getByLabel('WebDAV 密码').inputValue(), '');
  assert.match(await page.getByLabel('WebDAV 密码').getAttribute('placeholder'), /已保存密码/);
  assert.deepEqual(app.callsOf('sync_save_webdav_password')[0].args, { username: 'writer', password: 's3cret' });
  assert.equal(await server.ipc('get_config', { key: 'sync.webdav_url' }), url);
  assert.equal(await server.ipc('get_config', { key: 'sync.webdav_username' }), 'writer');
  assert.equal(await server.ipc('sync_has_webdav_password', { username: 'writer' }), true);
  // The stored password alone keeps the panel ready, and is read back at the next opening.
  assert.ok(await button(app, '推送到云端').isEnabled());
  await app.reload();
  await panel(app).locator('.ant-tag', { hasText: '密码已保存' }).waitFor();
});

appTest('the automatic push switch and interval are written and the scheduler told', async (app) => {
  const { page, server } = app;
  await openPanel(app);
  const interval = page.getByLabel('自动同步间隔（分钟）');
  const stored = (key) => server.ipc('get_config', { key }).catch(() => null);
  const reloads = () => app.callsOf('sync_scheduler_reload').length;

  await page.getByRole('checkbox', { name: '启用自动同步' }).check();
  await app.message('已启用自动同步').waitFor();
  assert.equal(await stored('sync.auto_enabled'), 'true');
  assert.equal(reloads(), 1);
  assert.ok(await interval.isEnabled());

  // Typed values are written as typed, even outside the field's bounds; clearing writes 30.
  for (const [typed, written] of [
    ['3', '3'],
    ['2000', '2000'],
    ['', '30'],
    ['15', '15'],
  ]) {
    await interval.fill(typed);
    await waitFor(async () => (await stored('sync.auto_interval_min')) === written, `"${typed}" written as ${written}`);
  }
  // The arrows step within the bounds.
  await interval.press('ArrowUp');
  await waitFor(async () => (await stored('sync.auto_interval_min')) === '16', 'a step up');
  const settled = reloads();
  assert.ok(settled >= 5, `the scheduler was told after each change (${settled})`);

  await page.getByRole('checkbox', { name: '启用自动同步' }).uncheck();
  await app.message('已关闭自动同步').waitFor();
  assert.equal(await stored('sync.auto_enabled'), 'false');
  assert.ok(await interval.isDisabled());
});

// --- WebDAV, against rclone's WebDAV server on loopback ----------------------------------------

const DAV_USER = 'dav-user';
const DAV_PASSWORD = 'dav-pass';

const davServers = [];
afterEach(async () => {
  for (const dav of davServers.splice(0)) await dav.stop();
});

/** A folder served over WebDAV by rclone, with Basic authentication; stopped after the test. */
async function startWebDav() {
  const root = await mkdtemp(path.join(tmpdir(), 'cairnote-dav-'));
  const child = spawn(
    'rclone',
    ['serve', 'webdav', root, '--addr', '127.0.0.1:0', '--user', DAV_USER, '--pass', DAV_PASSWORD, '--config', '/dev/null'],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    }
    await rm(root, { recursive: true, force: true });
  };
  davServers.push({ stop });
  const url = await new Promise((resolve, reject) => {
    let log = '';
    child.stderr.on('data', (chunk) => {
      log += chunk;
      const match = /started on (http:\/\/127\.0\.0\.1:\d+)\/?/.exec(log);
      if (match) resolve(match[1]);
    });
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`rclone ended (${code}) before serving:\n${log}`)));
  });
  return { root, url: `${url}/` };
}

/** Rewrites the device named in a package's manifest, as if another machine had pushed it. */
function repackAsDevice(source, target, device) {
  const script = [
    'import json, sys, zipfile',
    'src, dst, device = sys.argv[1:4]',
    'with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:',
    '    for item in zin.infolist():',
    '        data = zin.read(item.filename)',
    '        if item.filename == "manifest.json":',
    '            manifest = json.loads(data)',
    '            manifest["device"] = device',
    '            data = json.dumps(manifest, ensure_ascii=False).encode()',
    '        zout.writestr(item, data)',
  ].join('\n');
  execFileSync('python3', ['-c', script, source, target, device]);
}

/** Uploads a file into the WebDAV folder, as another machine's push would. */
async function putFile(dav, name, body) {
  const response = await fetch(`${dav.url}${name}`, {
    method: 'PUT',
    headers: { Authorization: `Basic ${Buffer.from(`${DAV_USER}:${DAV_PASSWORD}`).toString('base64')}` },
    body,
  });
  assert.ok(response.ok, `PUT ${name}: ${response.status}`);
}

async function fillLogin(app, url, password = DAV_PASSWORD) {
  await app.page.getByLabel('WebDAV 地址').fill(url);
  await app.page.getByLabel('WebDAV 用户名').fill(DAV_USER);
  await app.page.getByLabel('WebDAV 密码').fill(password);
}

const remoteFiles = async (dav) => (await readdir(dav.root)).filter((f) => f.endsWith('.zip')).sort();

appTest('WebDAV: the connection test offers to save the password; a wrong one is refused', async (app) => {
  const { page, server } = app;
  const dav = await startWebDav();
  await openPanel(app);

  await fillLogin(app, dav.url, 'wrong');
  await button(app, '测试连接').click();
  await app.message('连接失败: 认证失败，请检查用户名/密码').waitFor();

  // Declining keeps the password for this session only.
  await page.getByLabel('WebDAV 密码').fill(DAV_PASSWORD);
  await button(app, '测试连接').click();
  await app.message('连接成功').waitFor();
  await dialogButton(app, twoChars('不保存')).click();
  await app.message('密码仅本次会话有效，关闭应用后需重新填写；自动同步需要先保存密码').waitFor();
  assert.equal(app.callsOf('sync_save_webdav_password').length, 0);
  assert.equal(await page.getByLabel('WebDAV 密码').inputValue(), DAV_PASSWORD);

  await button(app, '测试连接').click();
  await dialogButton(app, twoChars('保存')).click();
  await panel(app).locator('.ant-tag', { hasText: '密码已保存' }).waitFor();
  assert.deepEqual(app.callsOf('sync_webdav_test').map((c) => c.args), [
    { url: dav.url, username: DAV_USER, password: 'wrong' },
    { url: dav.url, username: DAV_USER, password: DAV_PASSWORD },
    { url: dav.url, username: DAV_USER, password: DAV_PASSWORD },
  ]);
  assert.equal(await server.ipc('get_config', { key: 'sync.webdav_url' }), dav.url);
  assert.equal(await server.ipc('get_config', { key: 'sync.webdav_username' }), DAV_USER);

  // With the password stored and the field empty, the test still asks for a typed one.
  await button(app, '测试连接').click();
  await app.message('请先填写 URL / 用户名 / 密码').waitFor();
  assert.equal(app.callsOf('sync_webdav_test').length, 3);
});

appTest('WebDAV: push, preview and pull this machine\'s package with the stored password', async (app) => {
  const { page, server } = app;
  const dav = await startWebDav();
  await server.ipc('create_note', { input: { title: '云端的笔记', content: '' } });
  await server.ipc('sync_save_webdav_password', { username: DAV_USER, password: DAV_PASSWORD });
  await server.ipc('set_config', { key: 'sync.webdav_url', value: dav.url });
  await server.ipc('set_config', { key: 'sync.webdav_username', value: DAV_USER });
  await openPanel(app);
  await panel(app).locator('.ant-tag', { hasText: '密码已保存' }).waitFor();

  // Nothing pushed yet: the preview says so and shows no snapshot line.
  await button(app, '查看云端状态').click();
  await app.message('查询云端失败: 未找到: 云端暂无同步数据，请先推送').waitFor();
  assert.equal(await panel(app).locator('.sync-latest').count(), 0);

  await button(app, '推送到云端').click();
  await app.message('已推送 1 条笔记到云端').waitFor();
  // The push is followed by a preview of the package just written.
  await panel(app).locator('.sync-latest', { hasText: /^云端最新快照：.+（\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d），1 条笔记$/ }).waitFor();
  await app.message(/云端快照：.+（.+）· 1 条笔记/).waitFor();
  const [packageName] = await remoteFiles(dav);
  assert.match(packageName, /^qv-sync-.+\.zip$/);
  // The field is empty: no password key goes out, the backend takes the stored one.
  const push = app.callsOf('sync_webdav_push')[0].args;
  assert.deepEqual(push, { scope: { notes: true, images: true, pdfs: true, sources: true, settings: true }, config: { url: dav.url, username: DAV_USER } });
  assert.deepEqual(app.callsOf('sync_webdav_preview').at(-1).args, { config: { url: dav.url, username: DAV_USER } });
  await saveScreenshot(page, 'sync-webdav-pushed');

  // An overwrite pull asks first; declining sends nothing.
  await server.ipc('create_note', { input: { title: '推送之后的笔记', content: '' } });
  await button(app, '从云端拉取').click();
  await page.locator('.ant-modal-confirm-title', { hasText: '覆盖式拉取 — 危险操作' }).waitFor();
  await page.getByText('本地所有数据将被云端数据替换。确定继续？').waitFor();
  await dialogButton(app, twoChars('取消')).click();
  await page.locator('.ant-modal-confirm-title').waitFor({ state: 'detached' });
  assert.equal(app.callsOf('sync_webdav_pull').length, 0);

  await button(app, '从云端拉取').click();
  await dialogButton(app, twoChars('继续')).click();
  await app.message(/已拉取：来自 .+（.+），1 条笔记/).waitFor();
  assert.deepEqual(app.callsOf('sync_webdav_pull')[0].args, { mode: 'overwrite', config: { url: dav.url, username: DAV_USER } });
  assert.deepEqual(await noteTitles(server), ['云端的笔记']);

  // The runs are in the history: the pull over the push.
  await button(app, '查看同步历史').click();
  const tags = page.locator('.sync-history-item .ant-tag');
  await waitFor(async () => (await tags.allTextContents()).includes('拉取'), 'the pull in the history');
  // The package did not carry its own push, still open while it was written: no run that never
  // finished comes back with it.
  const texts = await page.locator('.sync-history-item').allTextContents();
  assert.ok(texts.some((x) => /^拉取.*1 笔记/.test(x)), texts.join('\n'));
  assert.ok(!texts.some((x) => /未知错误$/.test(x)), texts.join('\n'));
});

appTest('WebDAV: another device\'s package is listed and pulled; an empty folder lists nothing', async (app) => {
  const { page, server } = app;
  const dav = await startWebDav();
  await openPanel(app);
  await fillLogin(app, dav.url);

  await button(app, '从其他设备拉取…').click();
  await app.message('云端暂无任何快照').waitFor();
  const dialog = page.locator('.ant-modal', { hasText: '选择要拉取的设备快照' });
  await dialog.getByText('云端暂无任何快照').waitFor();
  await dialog.locator('.ant-modal-close').click();
  await dialog.waitFor({ state: 'hidden' });

  // Two packages in the folder: this machine's (pushed) and a laptop's.
  await server.ipc('create_note', { input: { title: '笔记本电脑上的笔记', content: '' } });
  const exported = path.join(server.root, 'laptop.zip');
  await server.ipc('sync_export_to_file', { scope: { notes: true, images: true, pdfs: true, sources: true, settings: true }, targetPath: exported });
  const laptopPackage = path.join(server.root, 'qv-sync-laptop.zip');
  repackAsDevice(exported, laptopPackage, 'laptop');
  await putFile(dav, 'qv-sync-laptop.zip', await readFile(laptopPackage));
  await server.ipc('delete_note', { id: (await server.ipc('list_notes', { query: {} })).items[0].id });
  await server.ipc('create_note', { input: { title: '本机的笔记', content: '' } });
  await button(app, '推送到云端').click();
  await app.message(/已推送 \d+ 条笔记到云端/).waitFor();

  await button(app, '从其他设备拉取…').click();
  const entries = dialog.locator('.sync-snapshot');
  await waitFor(async () => (await entries.count()) === 2, 'two snapshots');
  const laptop = entries.filter({ hasText: 'qv-sync-laptop.zip' });
  assert.equal(await laptop.locator('strong').textContent(), 'laptop');
  assert.deepEqual(app.callsOf('sync_webdav_list_snapshots').at(-1).args, { config: { url: dav.url, username: DAV_USER, password: DAV_PASSWORD } });
  await settle(page);
  await saveScreenshot(page, 'sync-snapshots');

  // Overwrite asks with the device's name; declining sends nothing.
  await laptop.getByRole('button', { name: twoChars('拉取') }).click();
  await page.locator('.ant-modal-confirm-title', { hasText: '覆盖式拉取 "laptop" 的数据 — 危险操作' }).waitFor();
  await dialogButton(app, twoChars('取消')).click();
  await page.locator('.ant-modal-confirm-title').waitFor({ state: 'detached' });
  assert.equal(app.callsOf('sync_webdav_pull').length, 0);

  // Merge asks too, with the device's name; declining sends nothing, going on pulls the chosen file.
  await dialog.locator('.ant-modal-close').click();
  await dialog.waitFor({ state: 'hidden' });
  await panel(app).getByRole('radio', { name: '合并（只添加云端有而本地无的资产）' }).check();
  await button(app, '从其他设备拉取…').click();
  await waitFor(async () => (await entries.count()) === 2, 'two snapshots again');
  await laptop.getByRole('button', { name: twoChars('拉取') }).click();
  const mergeTitle = page.locator('.ant-modal-confirm-title', { hasText: '合并式拉取 "laptop" 的数据 — 笔记和设置将被替换' });
  await mergeTitle.waitFor();
  await page.getByText(/笔记（连同文件夹、标签、AI 对话）和应用设置将被替换为云端快照里的数据/).waitFor();
  await dialogButton(app, twoChars('取消')).click();
  await mergeTitle.waitFor({ state: 'detached' });
  assert.equal(app.callsOf('sync_webdav_pull').length, 0);
  await laptop.getByRole('button', { name: twoChars('拉取') }).click();
  await dialogButton(app, twoChars('继续')).click();
  await app.message(/已从 laptop 拉取：1 条笔记（.+）/).waitFor();
  await dialog.waitFor({ state: 'hidden' });
  assert.deepEqual(app.callsOf('sync_webdav_pull')[0].args, {
    mode: 'merge',
    config: { url: dav.url, username: DAV_USER, password: DAV_PASSWORD },
    filename: 'qv-sync-laptop.zip',
  });
  assert.deepEqual(await noteTitles(server), ['笔记本电脑上的笔记']);
});
