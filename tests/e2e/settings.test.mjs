// The settings page: start-up switches, the reminder time, folder import and export with their
// progress, PDF and Word imports into a folder, templates, and the orphan-image clean-up.
import assert from 'node:assert/strict';
import { mkdir, readdir, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { settled } from './dialogs.mjs';
import { minimalPdf, writeDocx } from './documents.mjs';
import { appTest, saveScreenshot, waitFor } from './harness.mjs';

const card = (page, title) => page.locator('.settings-page .ant-card').filter({ has: page.locator('.ant-card-head-title', { hasText: new RegExp(`^${title}$`) }) });
const selection = (page) => page.locator('.import-selection-dialog');

async function openSettings(app) {
  await app.open('/settings');
  await app.page.locator('.settings-header').waitFor();
}

/** Holds the page's next call of `cmd` until the returned release() is called. */
async function holdCall(page, cmd) {
  let release;
  const released = new Promise((resolve) => (release = resolve));
  let arrived;
  const held = new Promise((resolve) => (arrived = resolve));
  await page.route(`**/__ipc/${cmd}`, async (route) => {
    arrived();
    await released;
    await route.continue();
  }, { times: 1 });
  return { held, release };
}

async function chooseFolder(page, cardTitle, label) {
  await card(page, cardTitle).locator('.settings-folder-select').click();
  await page.locator('.ant-select-dropdown:visible .ant-select-item-option', { hasText: new RegExp(`^${label}$`) }).click();
}

appTest('the page: its cards in order, the version, launch at login and the reminder time', async (app) => {
  const { page, server } = app;
  await server.ipc('set_config', { key: 'start_minimized', value: '1' });
  await server.ipc('set_config', { key: 'all_day_reminder_time', value: '09:30:00' });
  const info = await server.ipc('get_system_info');
  await openSettings(app);

  assert.equal(await page.locator('.settings-header .page-title').textContent(), '设置');
  assert.equal(await page.locator('.settings-subtitle').textContent(), '应用配置与 AI 模型管理');
  const titles = await page.locator('.settings-page .ant-card-head-title').allTextContents();
  assert.deepEqual(titles, ['软件更新', '启动设置', '待办提醒', '导入笔记', '导出 Markdown', 'AI 模型配置', '笔记模板', '同步', '维护']);
  await page.getByText(`当前版本: ${info.appVersion}`).waitFor();

  // Launch at login is off: the start-minimised switch shows the stored value but is locked.
  const autostart = page.getByRole('switch', { name: '开机自动启动' });
  const minimized = page.getByRole('switch', { name: '启动时最小化到托盘' });
  await waitFor(() => minimized.isChecked(), 'the stored start-minimised value');
  assert.equal(await autostart.isChecked(), false);
  assert.ok(await minimized.isDisabled());

  // The reminder time: "09:30:00" is shown as 09:30.
  const time = card(page, '待办提醒').locator('input');
  await waitFor(async () => (await time.inputValue()) === '09:30', 'the stored reminder time');
  await settled(page);
  await saveScreenshot(page, 'settings-top');

  await autostart.click();
  await app.message('已开启开机启动').waitFor();
  assert.ok((await server.platformCalls()).some((c) => c.cmd === 'plugin:autostart|enable'));
  await waitFor(async () => !(await minimized.isDisabled()), 'the start-minimised switch to unlock');
  await minimized.click();
  await waitFor(async () => (await server.ipc('get_config', { key: 'start_minimized' })) === '0', 'start_minimized = 0');
  await waitFor(async () => !(await minimized.isChecked()), 'the start-minimised switch to show off');
  await autostart.click();
  await app.message('已关闭开机启动').waitFor();
  assert.equal(await server.ipc('plugin:autostart|is_enabled'), false);
  await waitFor(() => minimized.isDisabled(), 'the start-minimised switch to lock again');

  // Picking another time stores it as HH:mm.
  await time.click();
  await time.fill('21:45');
  await time.press('Enter');
  await app.message('全天任务提醒时刻已设为 21:45').waitFor();
  const stored = await server.ipc('get_config', { key: 'all_day_reminder_time' });
  assert.equal(stored, '21:45');

  // The AI model, sync and update parts are cards of their own on the page.
  assert.ok(await card(page, 'AI 模型配置').isVisible());
  assert.ok(await card(page, '同步').isVisible());
});

appTest('a stored reminder time of another form shows 09:00; a failed save says so', async (app) => {
  const { page, server } = app;
  await server.ipc('set_config', { key: 'all_day_reminder_time', value: '9:30' });
  await openSettings(app);
  const time = card(page, '待办提醒').locator('input');
  await app.waitForCall('get_config');
  await waitFor(async () => (await time.inputValue()) === '09:00', 'the default reminder time');

  await page.route((url) => decodeURIComponent(url.pathname) === '/__ipc/plugin:autostart|enable', (route) => route.fulfill({ json: { ok: false, error: '无法写入自启动项' } }), { times: 1 });
  await page.getByRole('switch', { name: '开机自动启动' }).click();
  await app.message('设置失败: 无法写入自启动项').waitFor();
  assert.equal(await page.getByRole('switch', { name: '开机自动启动' }).isChecked(), false);
});

appTest('a Markdown folder: scanned, chosen in the dialog, imported into a folder with its progress and result', async (app) => {
  const { page, server } = app;
  await server.ipc('create_folder', { name: '资料' });
  const [top] = await server.ipc('list_folders');
  await server.ipc('create_folder', { name: '读书', parentId: top.id });
  const [{ children: [inner] }] = await server.ipc('list_folders');
  const dir = path.join(server.root, 'files', 'vault');
  await mkdir(path.join(dir, 'sub'), { recursive: true });
  await writeFile(path.join(dir, '一.md'), '# 第一篇\n正文');
  await writeFile(path.join(dir, 'sub', '二.markdown'), '第二篇正文'.repeat(200));
  await writeFile(path.join(dir, '空.md'), '   \n');
  const empty = path.join(server.root, 'files', 'nothing');
  await mkdir(empty, { recursive: true });
  await openSettings(app);
  const importCard = card(page, '导入笔记');
  await importCard.getByText('支持三种导入方式：从文件夹批量扫描 .md 文件；从本地选择 PDF 或 Word 文档。').waitFor();

  // A folder without Markdown files.
  await server.fakeDialog('open', empty);
  await importCard.getByRole('button', { name: '扫描 Markdown 文件夹' }).click();
  await app.message('该文件夹下没有 .md 文件').waitFor();
  const folderDialog = app.callsOf('plugin:dialog|open')[0].args.options;
  assert.deepEqual(folderDialog, { multiple: false, directory: true, title: '选择 Markdown 文件夹' });
  assert.equal(await selection(page).count(), 0);

  // The folder choice lists "资料" and "资料 / 读书".
  await importCard.locator('.settings-folder-select').click();
  const options = page.locator('.ant-select-dropdown .ant-select-item-option');
  await waitFor(async () => (await options.count()) === 2, 'the two folder choices');
  assert.deepEqual(await options.allTextContents(), ['资料', '资料 / 读书']);
  await page.keyboard.press('Escape');
  await chooseFolder(page, '导入笔记', '资料 / 读书');

  await server.fakeDialog('open', dir);
  await importCard.getByRole('button', { name: '扫描 Markdown 文件夹' }).click();
  const dialog = selection(page);
  await dialog.locator('.import-selection-row').first().waitFor();
  assert.equal(await dialog.locator('.ant-modal-title').textContent(), '选择要导入的文件（共 3 个）');
  assert.equal(await dialog.locator('.import-selection-count').textContent(), '已选 3 / 3');
  const rows = await dialog.locator('.import-selection-row').evaluateAll((els) =>
    els.map((el) => [el.querySelector('.import-selection-name').textContent, el.querySelector('.import-selection-size').textContent]),
  );
  const byName = Object.fromEntries(rows);
  assert.equal(Object.keys(byName).length, 3);
  assert.ok(Object.values(byName).includes('2.9 KB'), JSON.stringify(rows));
  assert.ok(Object.values(byName).includes('4 B'), JSON.stringify(rows));
  await settled(page);
  await saveScreenshot(page, 'settings-import-selection');

  // None selected: the dialog stays.
  await dialog.getByText('全选 / 取消全选').click();
  assert.equal(await dialog.locator('.import-selection-count').textContent(), '已选 0 / 3');
  await dialog.getByRole('button', { name: '导入 0 个文件' }).click();
  await app.message('请至少选择一个文件').waitFor();
  assert.ok(await dialog.isVisible());
  // Two of three: the head checkbox is half-ticked.
  const boxes = dialog.locator('.import-selection-row .ant-checkbox-input');
  await boxes.nth(0).check();
  await boxes.nth(1).check();
  assert.equal(await dialog.locator('.import-selection-head .ant-checkbox-indeterminate').count(), 1);
  const chosen = await dialog.locator('.import-selection-row').evaluateAll((els) =>
    els.slice(0, 2).map((el) => el.querySelector('.import-selection-name').getAttribute('title')),
  );

  // The import is held while the backend's progress arrives.
  const { held, release } = await holdCall(page, 'import_selected_files');
  await dialog.getByRole('button', { name: '导入 2 个文件' }).click();
  await held;
  await server.fakeEvent('import:progress', { current: 1, total: 3, file_name: '一.md' });
  const progress = importCard.locator('.settings-progress');
  await progress.waitFor();
  assert.equal(await progress.locator('.ant-progress-indicator').textContent(), '1/3');
  assert.equal(await progress.locator('.settings-progress-file').textContent(), '正在导入: 一.md');
  assert.equal(await importCard.getByRole('button', { name: '扫描 Markdown 文件夹' }).evaluate((b) => b.classList.contains('ant-btn-loading')), true);
  await progress.scrollIntoViewIfNeeded();
  await saveScreenshot(page, 'settings-import-progress');
  release();

  await app.message(/^成功导入 \d 篇笔记$/).waitFor();
  const call = app.callsOf('import_selected_files')[0].args;
  assert.deepEqual(call, { filePaths: chosen, folderId: inner.id });
  const banner = importCard.locator('.settings-result');
  await banner.waitFor();
  assert.ok(await progress.count() === 0, 'the progress goes when the import ends');
  const result = await server.ipc('list_notes', { query: { folder_id: inner.id, page: 1, pageSize: 10 } });
  const skipped = 2 - result.total;
  assert.equal(await banner.locator('.ant-alert-title').textContent(), `导入完成: ${result.total} 篇成功, ${skipped} 篇跳过`);
  assert.ok(await banner.evaluate((el) => el.classList.contains('ant-alert-success')));
  await banner.getByRole('button', { name: '关闭' }).click();
  await waitFor(async () => (await banner.count()) === 0, 'the banner to close');
});

appTest('an import whose files all fail lists ten errors and counts the rest, with no success message', async (app) => {
  const { page, server } = app;
  const dir = path.join(server.root, 'files', 'many');
  await mkdir(dir, { recursive: true });
  for (let i = 1; i <= 12; i++) await writeFile(path.join(dir, `n${String(i).padStart(2, '0')}.md`), `# ${i}`);
  await openSettings(app);
  const importCard = card(page, '导入笔记');
  await server.fakeDialog('open', dir);
  await importCard.getByRole('button', { name: '扫描 Markdown 文件夹' }).click();
  await selection(page).locator('.import-selection-row').first().waitFor();
  // The files go away between the scan and the import.
  await rm(dir, { recursive: true });
  await selection(page).getByRole('button', { name: '导入 12 个文件' }).click();
  const banner = importCard.locator('.settings-result');
  await banner.waitFor();
  assert.equal(await banner.locator('.ant-alert-title').textContent(), '导入完成: 0 篇成功, 0 篇跳过');
  assert.ok(await banner.evaluate((el) => el.classList.contains('ant-alert-warning')));
  const items = await banner.locator('.settings-result-errors li').allTextContents();
  assert.equal(items.length, 11);
  items.slice(0, 10).forEach((item) => assert.match(item, /读取失败/));
  assert.equal(items[10], '还有 2 条错误...');
  assert.equal(await app.message('成功导入').count(), 0);
  await settled(page);
  await banner.scrollIntoViewIfNeeded();
  await saveScreenshot(page, 'settings-import-errors');
});

appTest('PDF and Word documents go into the chosen folder; an unconvertible .doc still becomes a note', async (app) => {
  const { page, server } = app;
  await server.ipc('create_folder', { name: '归档' });
  const [folder] = await server.ipc('list_folders');
  const pdf = await server.userFile('论文.pdf', minimalPdf('Paper'));
  const docx = await writeDocx(path.join(server.root, 'files', '方案.docx'), { heading: '方案', blocks: [{ text: '第一步' }] });
  const doc = await server.userFile('旧文档.doc', 'not really a Word file');
  await openSettings(app);
  const importCard = card(page, '导入笔记');
  await chooseFolder(page, '导入笔记', '归档');

  await server.fakeDialog('open', [pdf]);
  await importCard.getByRole('button', { name: '导入 PDF' }).click();
  await app.message('成功导入 1 个 PDF').waitFor();
  assert.deepEqual(app.callsOf('import_pdfs')[0].args, { paths: [pdf], folderId: folder.id });

  // Without a converter the dialog offers .docx only; a .doc that cannot be converted becomes a
  // note with a notice and the file attached.
  await page.route('**/__ipc/get_converter_status', (route) => route.fulfill({ json: { ok: true, value: 'none' } }));
  await page.route('**/__ipc/convert_doc_to_docx_base64', (route) =>
    route.fulfill({ json: { ok: false, error: '未检测到 .doc 转换器，请安装 LibreOffice（需能运行 soffice 命令）' } }),
  );
  await server.fakeDialog('open', [docx, doc]);
  await importCard.getByRole('button', { name: '导入 Word' }).click();
  await app.message('成功导入 2 个 Word').waitFor();
  const wordDialog = app.callsOf('plugin:dialog|open').at(-1).args.options;
  assert.deepEqual(wordDialog.filters, [{ name: 'Word', extensions: ['docx'] }]);

  const notes = (await server.ipc('list_notes', { query: { folder_id: folder.id, page: 1, pageSize: 10 } })).items;
  assert.deepEqual(notes.map((n) => n.title).sort(), ['旧文档', '方案', '论文'].sort());
  const notice = notes.find((n) => n.title === '旧文档');
  assert.equal(notice.source_file_type, 'doc');
  assert.equal(
    notice.content,
    '<p>⚠️ <strong>未能解析此 .doc 文件正文</strong></p>' +
      '<p>本程序通过 LibreOffice（soffice 命令）把 .doc 转换后读取正文，这次转换没有成功：本机可能未安装 LibreOffice，或文件已损坏、受密码保护。</p>' +
      '<p>当前可用：通过下方"DOC"按钮用系统默认应用打开原文件。</p>' +
      '<p>安装 LibreOffice（确认能运行 soffice 命令）后，重新导入即可解析正文并支持全文搜索。</p>',
  );
  assert.equal(notes.find((n) => n.title === '方案').source_file_type, 'docx');

  // Failures are listed by file name.
  const missing = path.join(server.root, 'files', '不存在.docx');
  await server.fakeDialog('open', [missing]);
  await importCard.getByRole('button', { name: '导入 Word' }).click();
  const failures = page.locator('.ant-modal-confirm').filter({ hasText: '1 个 Word 导入失败' });
  await failures.waitFor();
  assert.match(await failures.locator('.import-failures').textContent(), /^不存在\.docx: .+/);
});

appTest('export: progress while it runs, the banner after it, and nothing to celebrate for zero notes', async (app) => {
  const { page, server } = app;
  await server.ipc('create_folder', { name: '空文件夹' });
  await server.ipc('create_note', { input: { title: '甲', content: '# 甲', folder_id: null } });
  await server.ipc('create_note', { input: { title: '乙/丙', content: '正文', folder_id: null } });
  const out = path.join(server.root, 'export');
  await mkdir(out);
  await openSettings(app);
  const exportCard = card(page, '导出 Markdown');
  await exportCard.getByText('将笔记导出为 Markdown 文件，按文件夹结构组织。便于备份或迁移到其他笔记工具。').waitFor();

  // Cancelling the folder dialog does nothing.
  await exportCard.getByRole('button', { name: '选择导出目录' }).click();
  await app.waitForCall('plugin:dialog|open');
  assert.deepEqual(app.callsOf('plugin:dialog|open')[0].args.options, { multiple: false, directory: true, title: '选择导出目录' });
  assert.equal(app.callsOf('export_notes').length, 0);

  const { held, release } = await holdCall(page, 'export_notes');
  await server.fakeDialog('open', out);
  await exportCard.getByRole('button', { name: '选择导出目录' }).click();
  await held;
  await server.fakeEvent('export:progress', { current: 1, total: 2, file_name: '甲.md' });
  const progress = exportCard.locator('.settings-progress');
  await progress.waitFor();
  assert.equal(await progress.locator('.ant-progress-indicator').textContent(), '1/2');
  assert.equal(await progress.locator('.settings-progress-file').textContent(), '正在导出: 甲.md');
  release();
  await app.message(`成功导出 2 篇笔记到 ${out}`).waitFor();
  assert.deepEqual(app.callsOf('export_notes')[0].args, { outputDir: out, folderId: null });
  const banner = exportCard.locator('.settings-result');
  await banner.waitFor();
  assert.equal(await banner.locator('.ant-alert-title').textContent(), '导出完成: 2 篇笔记');
  assert.deepEqual((await readdir(path.join(out, '未分类'))).sort(), ['乙_丙.md', '甲.md']);
  await settled(page);
  await banner.scrollIntoViewIfNeeded();
  await saveScreenshot(page, 'settings-export');

  // An empty folder: the banner with 0 and no success message.
  const messages = await app.message('成功导出').count();
  await chooseFolder(page, '导出 Markdown', '空文件夹');
  await server.fakeDialog('open', out);
  await exportCard.getByRole('button', { name: '选择导出目录' }).click();
  await waitFor(async () => (await banner.locator('.ant-alert-title').textContent()) === '导出完成: 0 篇笔记', 'the empty export');
  assert.ok(await banner.evaluate((el) => el.classList.contains('ant-alert-success')));
  assert.ok((await app.message('成功导出').count()) <= messages);
});

appTest('templates are created and edited in the dialog, used by the new-note dialog, and deleted', async (app) => {
  const { page, server } = app;
  for (const t of await server.ipc('list_templates')) await server.ipc('delete_template', { id: t.id });
  await openSettings(app);
  const templates = card(page, '笔记模板');
  await templates.locator('.ant-table-placeholder').waitFor();

  await templates.getByRole('button', { name: '新建模板' }).click();
  const dialog = page.locator('.template-dialog');
  await dialog.locator('.note-editor-content').waitFor();
  assert.equal(await dialog.locator('.ant-modal-title').textContent(), '新建模板');
  // The name is required.
  await dialog.getByRole('button', { name: '保存' }).click();
  await dialog.getByText('请输入模板名称').waitFor();
  assert.equal(app.callsOf('create_template').length, 0);

  await dialog.getByPlaceholder('如：会议记录').fill('周会');
  await dialog.locator('.note-editor-content').click();
  await page.keyboard.type('议题');
  await page.keyboard.press('Enter');
  await page.keyboard.type('结论');
  await settled(page);
  await saveScreenshot(page, 'settings-template-dialog');
  await dialog.getByRole('button', { name: '保存' }).click();
  await app.message('模板已创建').waitFor();
  assert.deepEqual(app.callsOf('create_template')[0].args, { input: { name: '周会', description: '', content: '议题\n\n结论' } });
  const row = templates.locator('.ant-table-row').filter({ hasText: '周会' });
  await row.waitFor();
  assert.deepEqual(await row.locator('td').allTextContents().then((cells) => cells.slice(0, 2)), ['周会', '—']);

  // Editing fills the fields from the template.
  await row.getByRole('button', { name: '编辑' }).click();
  await dialog.locator('.ant-modal-title', { hasText: '编辑模板' }).waitFor();
  assert.equal(await dialog.getByPlaceholder('如：会议记录').inputValue(), '周会');
  await dialog.locator('.note-editor-content p', { hasText: '结论' }).waitFor();
  await dialog.getByPlaceholder('简要描述模板用途').fill('每周一的例会');
  await dialog.getByRole('button', { name: '保存' }).click();
  await app.message('模板已更新').waitFor();
  const [saved] = await server.ipc('list_templates');
  assert.deepEqual([saved.name, saved.description, saved.content], ['周会', '每周一的例会', '议题\n\n结论']);
  await row.getByText('每周一的例会').waitFor();

  // The new-note dialog offers it.
  await page.locator('.sidebar-new-note').click();
  const newNote = page.locator('.new-note-dialog');
  await newNote.getByText('从模板').click();
  await newNote.locator('.template-card', { hasText: '周会' }).click();
  await app.message('从模板创建成功').waitFor();
  const created = app.callsOf('create_note').at(-1).args.input;
  assert.deepEqual(created, { title: '周会', content: '议题\n\n结论', folder_id: null });

  await app.go('/settings');
  await row.waitFor();
  await row.getByRole('button', { name: '删除' }).click();
  await page.locator('.ant-popconfirm', { hasText: '确认删除此模板？' }).getByRole('button', { name: '删除' }).click();
  await app.message('模板已删除').waitFor();
  await templates.locator('.ant-table-placeholder').waitFor();
  assert.deepEqual(await server.ipc('list_templates'), []);
});

appTest('orphan images: 700 found, 500 listed and previewed, cleaned, and the rest found again', async (app) => {
  const { page, server } = app;
  const note = await server.ipc('create_note', { input: { title: '有图', content: '', folder_id: null } });
  const kept = await server.ipc('save_note_image', { noteId: note.id, fileName: 'a.png', base64Data: 'iVBORw0KGgo=' });
  await server.ipc('update_note', { id: note.id, input: { title: '有图', content: `![](${path.basename(kept)})`, folder_id: null } });
  const dir = path.join(server.dataDir, 'qv_assets', 'images', String(note.id));
  const orphan = Buffer.alloc(3000, 1);
  for (let i = 0; i < 700; i++) await writeFile(path.join(dir, `orphan-${String(i).padStart(3, '0')}.png`), orphan);
  await openSettings(app);
  const maintenance = card(page, '维护');
  await maintenance.getByText('笔记删掉图片后，磁盘上的文件不会自动删，用这里手动清理').waitFor();

  await maintenance.getByRole('button', { name: '扫描孤儿图片' }).click();
  const banner = maintenance.locator('.orphan-banner');
  await banner.waitFor();
  assert.equal(
    await banner.locator('.ant-alert-title').textContent(),
    '发现 700 张孤儿图片，共 2.00 MB（列表已截断至前 500 条，可多次清理）',
  );

  await banner.getByRole('button', { name: '查看' }).click();
  const preview = page.locator('.orphan-preview');
  await preview.locator('.ant-modal-title', { hasText: '孤儿图片预览（500 / 700）' }).waitFor();
  await preview.getByText('共 700 张孤儿图片，仅预览前 500 张。清理后会重新扫描剩余文件。').waitFor();
  assert.equal(await preview.locator('.orphan-cell').count(), 500);
  const first = preview.locator('.orphan-cell figcaption').first();
  assert.match(await first.textContent(), /^orphan-\d{3}\.png$/);
  assert.ok((await first.getAttribute('title')).startsWith(dir));
  await settled(page);
  await saveScreenshot(page, 'settings-orphans-preview');

  await preview.getByRole('button', { name: '立即清理' }).click();
  const confirm = page.locator('.ant-popconfirm', { hasText: '确认清理这些图片？' });
  await confirm.getByText('将删除 500 个文件，不可撤销。').waitFor();
  await confirm.getByRole('button', { name: '删除' }).click();
  await app.message('清理完成：删除 500 个文件，释放 1.43 MB').waitFor();
  await waitFor(async () => !(await preview.isVisible()), 'the preview to close');
  await waitFor(
    async () => (await banner.locator('.ant-alert-title').textContent()) === '发现 200 张孤儿图片，共 0.57 MB',
    'the rescan',
  );
  assert.equal((await readdir(dir)).length, 201);

  // The rest from the banner; the referenced picture stays.
  await banner.getByRole('button', { name: '立即清理' }).click();
  await page.locator('.ant-popconfirm', { hasText: '确认清理？' }).getByRole('button', { name: '删除' }).click();
  await app.message('清理完成：删除 200 个文件，释放 0.57 MB').waitFor();
  await maintenance.getByText('没有孤儿图片，磁盘干净').waitFor();
  assert.deepEqual(await readdir(dir), [path.basename(kept)]);

  // Declining the confirmation sends nothing; a failed clean-up says so.
  await writeFile(path.join(dir, 'late.png'), orphan);
  await maintenance.getByRole('button', { name: '扫描孤儿图片' }).click();
  await banner.waitFor();
  await page.route('**/__ipc/clean_orphan_images', (route) => route.fulfill({ json: { ok: false, error: 'IO 错误: 只读文件系统' } }), { times: 1 });
  const cleans = app.callsOf('clean_orphan_images').length;
  await banner.getByRole('button', { name: '立即清理' }).click();
  await page.locator('.ant-popconfirm:visible', { hasText: '确认清理？' }).getByRole('button', { name: '取消' }).click();
  assert.equal(app.callsOf('clean_orphan_images').length, cleans);
  await banner.getByRole('button', { name: '立即清理' }).click();
  await page.locator('.ant-popconfirm:visible', { hasText: '确认清理？' }).getByRole('button', { name: '删除' }).click();
  await app.message('清理失败: IO 错误: 只读文件系统').waitFor();
  assert.equal(app.callsOf('clean_orphan_images').length, cleans + 1);
});
