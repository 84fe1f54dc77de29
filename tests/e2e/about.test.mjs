import assert from 'node:assert/strict';
import { appTest, saveScreenshot, waitFor } from './harness.mjs';

/** Matches the page's call of one backend command. */
const commandUrl = (cmd) => (url) => decodeURIComponent(new URL(url).pathname) === `/__ipc/${cmd}`;

const failWith = (error) => (route) =>
  route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, error }) });

const row = (page, label) => page.locator('.about-info .ant-descriptions-row', { hasText: label }).locator('.ant-descriptions-item-content');

appTest('the about page shows the system, the version and the data folder, and opens the folder', async (app) => {
  const { page, server } = app;
  const info = await server.ipc('get_system_info');
  await app.open('/about');
  await page.locator('.about-info').waitFor();
  await page.getByText('系统信息和应用版本').waitFor();
  assert.equal(await row(page, '操作系统').textContent(), info.os);
  assert.equal(await row(page, 'CPU 架构').textContent(), info.arch);
  assert.match(await row(page, '应用版本').textContent(), new RegExp(`^v${info.appVersion.replace(/\./g, '\\.')}检查更新`));
  await row(page, '应用版本').getByRole('button', { name: '检查更新' }).waitFor();
  assert.equal(await row(page, '数据目录').locator('.about-path').textContent(), info.dataDir);
  assert.equal(info.dataDir, server.dataDir);

  const migration = page.locator('.about-migration');
  for (const text of ['app.db — 笔记/文件夹/标签/链接/AI 对话等元数据（SQLite）', 'sources/ — 导入的 Word (.docx/.doc) 原始文件', '迁移步骤：', '启动应用即可']) {
    await migration.getByText(text).first().waitFor();
  }
  assert.equal(await migration.locator('strong').textContent(), '设置 → 导出 Markdown');
  await saveScreenshot(page, 'about');

  await page.getByRole('button', { name: '在文件管理器中打开' }).click();
  await waitFor(async () => (await server.platformCalls()).find((c) => c.cmd === 'plugin:opener|open_path'), 'the open-path call');
  const opened = (await server.platformCalls()).filter((c) => c.cmd === 'plugin:opener|open_path');
  assert.deepEqual(opened.map((c) => c.args.path), [info.dataDir]);

  // A folder the desktop cannot open is reported with the prefix.
  await page.route(commandUrl('plugin:opener|open_path'), failWith('没有可用的文件管理器'));
  await page.getByRole('button', { name: '在文件管理器中打开' }).click();
  await app.message('打开目录失败: 没有可用的文件管理器').waitFor();

  await page.getByRole('button', { name: '前往设置' }).click();
  await waitFor(() => app.route() === '/settings', 'the settings route');
});

appTest('the system card waits with a spinner; without the information it says so and hides the migration card', async (app) => {
  const { page } = app;
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route(commandUrl('get_system_info'), async (route) => {
    await held;
    await failWith('读取系统信息失败')(route);
  });
  await app.open('/about');
  await page.locator('.about-card .ant-spin').waitFor();
  assert.equal(await page.locator('.about-migration').count(), 0);
  assert.equal(await page.getByText('数据迁移说明').count(), 0);
  release();

  await app.message('读取系统信息失败').waitFor();
  await page.locator('.about-card').getByText('无法获取系统信息').waitFor();
  assert.equal(await page.locator('.about-card .ant-spin').count(), 0);
  assert.equal(await page.locator('.about-migration').count(), 0);
  assert.equal(await page.getByText('前往设置').count(), 1);
});
