// Imports from the new-note dialog: Markdown and PDF through one backend call each, Word
// documents converted in the page, with their pictures stored one by one.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { settled } from './dialogs.mjs';
import { convertToDoc, minimalPdf, writeDocx } from './documents.mjs';
import { appTest, saveScreenshot, waitFor, waitForNoteTitle } from './harness.mjs';

const newNote = (page) => page.locator('.new-note-dialog');
const warningDialog = (page, title) => page.locator('.ant-modal-confirm').filter({ hasText: title });
// LibreOffice may take minutes to start on a busy machine. Longer than the backend allows one
// LibreOffice run, so that a run it stops fails with the backend's message.
const CONVERSION_WAIT = { timeout: 330_000 };

async function openImportCards(app) {
  const { page } = app;
  await page.locator('.sidebar-new-note').click();
  await newNote(page).locator('.new-note-modes').waitFor();
  await newNote(page).getByText('导入文件').click();
  await newNote(page).locator('.import-card').first().waitFor();
}

async function clickCard(app, title) {
  await newNote(app.page).locator('.import-card').filter({ hasText: title }).click();
}

async function dialogClosed(page) {
  await waitFor(async () => !(await newNote(page).locator('.new-note-modes').isVisible()), 'the new-note dialog to close');
}

async function closeWarning(page, title) {
  const dialog = warningDialog(page, title);
  await dialog.getByRole('button').last().click();
  await waitFor(async () => (await dialog.count()) === 0, `"${title}" to close`);
}

const noteTitles = async (server) => (await server.ipc('list_notes', { query: { page: 1, pageSize: 100 } })).items.map((n) => n.title).sort();

appTest('Markdown files: imported, skipped and failed ones are reported, and all-skipped says so alone', async (app) => {
  const { page, server } = app;
  const first = await server.userFile('周报.md', '# 第一周\n\n完成了导入。\n');
  const blank = await server.userFile('blank.md', '  \n\n');
  const gone = path.join(server.root, 'files', 'gone.md');
  await app.open('/notes');

  // Cancelling the file dialog does nothing and keeps the dialog.
  await openImportCards(app);
  await clickCard(app, '导入 Markdown');
  await app.waitForCall('plugin:dialog|open');
  assert.deepEqual(app.callsOf('plugin:dialog|open')[0].args.options, {
    multiple: true,
    directory: false,
    filters: [{ name: 'Markdown', extensions: ['md', 'markdown'] }],
  });
  await waitFor(async () => !(await newNote(page).locator('.import-card').first().isDisabled()), 'the cards to be ready again');
  assert.equal(app.callsOf('import_selected_files').length, 0);
  assert.ok(await newNote(page).isVisible());

  await server.fakeDialog('open', [first, blank, gone]);
  const listed = app.callsOf('list_notes').length;
  await clickCard(app, '导入 Markdown');
  await app.message('成功导入 1 篇，跳过 1 篇').waitFor();
  await warningDialog(page, '1 个文件导入失败').waitFor();
  const errorLine = warningDialog(page, '1 个文件导入失败').locator('.import-failures .ant-typography-danger');
  assert.match(await errorLine.textContent(), /^gone: 读取失败 - /);
  assert.equal(await errorLine.evaluate((el) => getComputedStyle(el).fontSize), '12px');
  assert.deepEqual(app.callsOf('import_selected_files')[0].args, { filePaths: [first, blank, gone], folderId: null });
  await settled(page);
  await saveScreenshot(page, 'import-markdown-failures');
  await closeWarning(page, '1 个文件导入失败');
  await dialogClosed(page);
  // The notes list reloads.
  await waitFor(() => app.callsOf('list_notes').length > listed, 'the notes list to reload');
  assert.deepEqual(await noteTitles(server), ['第一周']);

  // Everything skipped: only the warning (once the first run's message has gone).
  await waitFor(async () => (await app.message('成功导入').count()) === 0, 'the first success message to go');
  await openImportCards(app);
  await server.fakeDialog('open', [blank]);
  await clickCard(app, '导入 Markdown');
  await app.message('全部 1 篇已跳过').waitFor();
  await dialogClosed(page);
  assert.equal(await app.message('成功导入').count(), 0);
  assert.equal(await page.locator('.ant-modal-confirm').count(), 0);

  // A failing call keeps the dialog open.
  await openImportCards(app);
  await page.route('**/__ipc/import_selected_files', (route) => route.fulfill({ json: { ok: false, error: '数据库错误: 磁盘已满' } }), { times: 1 });
  await server.fakeDialog('open', [first]);
  await clickCard(app, '导入 Markdown');
  await app.message('导入失败: 数据库错误: 磁盘已满').waitFor();
  assert.ok(await newNote(page).locator('.new-note-modes').isVisible());
});

appTest('PDF documents: each becomes a note in no folder, and the missing one is listed by its name', async (app) => {
  const { page, server } = app;
  const paper = await server.userFile('paper.pdf', minimalPdf('Hello PDF'));
  const missing = path.join(server.root, 'files', '缺失.pdf');
  await app.open('/');
  await openImportCards(app);
  await server.fakeDialog('open', [paper, missing]);
  await clickCard(app, '导入 PDF');
  await app.message('成功导入 1 个 PDF').waitFor();
  const failures = warningDialog(page, '1 个 PDF 导入失败');
  await failures.waitFor();
  const line = await failures.locator('.import-failures').textContent();
  assert.ok(line.startsWith('缺失.pdf: ') && line.endsWith(`PDF 文件不存在: ${missing}`), line);
  assert.deepEqual(app.callsOf('plugin:dialog|open')[0].args.options.filters, [{ name: 'PDF', extensions: ['pdf'] }]);
  assert.deepEqual(app.callsOf('import_pdfs')[0].args, { paths: [paper, missing], folderId: null });
  await closeWarning(page, '1 个 PDF 导入失败');
  await dialogClosed(page);
  const notes = (await server.ipc('list_notes', { query: { page: 1, pageSize: 10 } })).items;
  assert.equal(notes.length, 1);
  assert.equal(notes[0].folder_id, null);
  assert.equal(notes[0].source_file_type, 'pdf');
  assert.match(notes[0].content, /Hello PDF/);
});

appTest('Word documents: three pictures of which the second cannot be stored, no pictures, a bare ".docx" and an unreadable file', async (app) => {
  const { page, server } = app;
  const filesDir = path.join(server.root, 'files');
  await server.userFile('.keep', '');
  const pictures = await writeDocx(path.join(filesDir, '三张图.docx'), {
    heading: '带图的文档',
    blocks: [
      { text: '红色在前' },
      { picture: [220, 40, 40], alt: '红' },
      { text: '绿色居中' },
      { picture: [40, 180, 40], alt: '绿' },
      { picture: [40, 40, 220], alt: '蓝' },
    ],
  });
  const plain = await writeDocx(path.join(filesDir, 'report.final.docx'), { heading: '无图', blocks: [{ text: '只有文字' }] });
  const bare = await writeDocx(path.join(filesDir, '.docx'), { heading: '只有扩展名', blocks: [] });
  const broken = await server.userFile('坏文件.docx', 'this is not a zip');
  await app.open('/');

  // The second picture of the document fails to store.
  let saves = 0;
  await page.route('**/__ipc/save_note_image', (route) =>
    ++saves === 2 ? route.fulfill({ json: { ok: false, error: '写入失败: 磁盘已满' } }) : route.continue(),
  );

  await openImportCards(app);
  await server.fakeDialog('open', [pictures, plain, bare, broken]);
  await clickCard(app, '导入 Word');
  await app.message('成功导入 3 个 Word 文件').waitFor();
  const failures = warningDialog(page, '1 个 Word 文件导入失败');
  await failures.waitFor();
  assert.match(await failures.locator('.import-failures').textContent(), /^坏文件\.docx: .+/);
  await closeWarning(page, '1 个 Word 文件导入失败');
  await dialogClosed(page);

  // The converter is installed, so .doc files were offered too.
  assert.equal(app.callsOf('get_converter_status').length, 1);
  assert.deepEqual(app.callsOf('plugin:dialog|open')[0].args.options.filters, [{ name: 'Word', extensions: ['docx', 'doc'] }]);

  const created = app.callsOf('create_note').map((c) => c.args.input);
  assert.deepEqual(
    created.map((input) => [input.title, input.folder_id]),
    [['三张图', null], ['report.final', null], ['.docx', null]],
  );
  assert.match(created[0].content, /^<h1>带图的文档<\/h1><p>红色在前<\/p><p><img alt="红" src="data:image\/png;base64,/);

  // Counters 0, 1 and 2 in one document; only the document with pictures was updated.
  const names = app.callsOf('save_note_image').map((c) => c.args.fileName);
  assert.equal(names.length, 3);
  names.forEach((name, i) => assert.match(name, new RegExp(`^word-\\d{13}-${i}\\.png$`)));
  const updates = app.callsOf('update_note');
  assert.equal(updates.length, 1);

  const notes = (await server.ipc('list_notes', { query: { page: 1, pageSize: 10 } })).items;
  const withPictures = notes.find((n) => n.title === '三张图');
  assert.equal(updates[0].args.id, withPictures.id);
  // The picture that could not be stored leaves a mark, not its bytes (which the editor would
  // drop at the next save).
  const sources = [...withPictures.content.matchAll(/<img [^>]*src="([^"]+)"/g)].map((m) => m[1]);
  assert.equal(sources.length, 2);
  assert.ok(!withPictures.content.includes('data:'), withPictures.content);
  assert.match(withPictures.content, /<p>绿色居中<\/p><p>【图片未能保存：第 2 张，image\/png】<\/p><p><img alt="蓝"/);
  for (const src of sources) {
    assert.match(src, /^asset:\/\/localhost\/%2F/);
    const file = decodeURIComponent(src.slice('asset://localhost/'.length));
    assert.ok(file.startsWith(path.join(server.dataDir, 'qv_assets', 'images', String(withPictures.id))), file);
    assert.ok(existsSync(file), `${file} was stored`);
  }
  assert.ok(withPictures.content.includes('<img alt="蓝" src="asset://'), 'the other attributes stay in place');

  // Each document is attached as its note's source file.
  assert.deepEqual(
    app.callsOf('attach_source_file').map((c) => [c.args.sourcePath, c.args.fileType]),
    [[pictures, 'docx'], [plain, 'docx'], [bare, 'docx']],
  );
  for (const note of notes) assert.equal(note.source_file_type, 'docx');

  // In the editor the stored pictures are shown, and the mark of the other one.
  await app.go(`/notes/${withPictures.id}`);
  await waitForNoteTitle(page, '三张图');
  await page.locator('.note-editor-content h1', { hasText: '带图的文档' }).waitFor();
  const shown = await page.locator('.note-editor-content img').evaluateAll((imgs) => imgs.map((img) => img.getAttribute('src')));
  assert.deepEqual(shown, sources);
  await page.locator('.note-editor-content p', { hasText: '【图片未能保存：第 2 张，image/png】' }).waitFor();
  assert.ok(await page.getByRole('button', { name: 'DOCX' }).isVisible());
});

appTest('a .doc is converted by LibreOffice; without a converter the dialog offers .docx only and refuses .doc', async (app) => {
  const { page, server } = app;
  await server.userFile('.keep', '');
  const docx = await writeDocx(path.join(server.root, 'files', '旧格式.docx'), {
    heading: '来自 Word 97',
    blocks: [{ text: '这段文字经过 LibreOffice 转换' }, { picture: [250, 200, 0], alt: '黄' }],
  });
  const doc = await convertToDoc(docx);
  await app.open('/');

  await openImportCards(app);
  await server.fakeDialog('open', [doc]);
  await clickCard(app, '导入 Word');
  await app.message('正在导入 1 个 Word 文件...').waitFor();
  await app.message('成功导入 1 个 Word 文件').waitFor(CONVERSION_WAIT);
  await dialogClosed(page);
  assert.equal(app.callsOf('read_file_as_base64').length, 0);
  assert.deepEqual(app.callsOf('convert_doc_to_docx_base64')[0].args, { path: doc });
  const [note] = (await server.ipc('list_notes', { query: { page: 1, pageSize: 10 } })).items;
  assert.equal(note.title, '旧格式');
  assert.match(note.content, /来自 Word 97/);
  assert.match(note.content, /这段文字经过 LibreOffice 转换/);
  assert.match(note.content, /<img [^>]*src="asset:\/\/localhost\//);
  assert.equal(note.source_file_type, 'doc');
  assert.equal(app.callsOf('save_note_image').length, 1);

  // Without a converter: only .docx is offered, and a .doc chosen anyway imports nothing at all.
  await page.route('**/__ipc/get_converter_status', (route) => route.fulfill({ json: { ok: true, value: 'none' } }));
  const since = app.calls.length;
  await openImportCards(app);
  await server.fakeDialog('open', [docx, doc.replace(/\.doc$/, '.DOC')]);
  await clickCard(app, '导入 Word');
  const refused = warningDialog(page, '.doc 暂不可用');
  await refused.waitFor();
  assert.equal(
    await refused.locator('.ant-modal-confirm-content').textContent(),
    '未检测到 LibreOffice 或 Microsoft Office / WPS。安装后可导入 .doc。',
  );
  const open = app.calls.slice(since).find((c) => c.cmd === 'plugin:dialog|open');
  assert.deepEqual(open.args.options.filters, [{ name: 'Word', extensions: ['docx'] }]);
  await settled(page);
  await saveScreenshot(page, 'import-doc-unavailable');
  await closeWarning(page, '.doc 暂不可用');
  assert.deepEqual(
    app.calls.slice(since).filter((c) => ['create_note', 'read_file_as_base64', 'convert_doc_to_docx_base64'].includes(c.cmd)),
    [],
  );
  assert.ok(await newNote(page).locator('.new-note-modes').isVisible(), 'the dialog stays open');
  assert.deepEqual(await noteTitles(server), ['旧格式']);
});

appTest('a Word document with an EMF and a PNG picture stores both, read directly and converted by LibreOffice', async (app) => {
  const { page, server } = app;
  await server.userFile('.keep', '');
  const content = {
    heading: '图元文件',
    blocks: [
      { text: '矢量图' },
      { picture: [30, 120, 200], alt: '矢量', format: 'emf' },
      { text: '位图' },
      { picture: [200, 60, 30], alt: '位图' },
    ],
  };
  const docx = await writeDocx(path.join(server.root, 'files', '两种图.docx'), content);
  const doc = await convertToDoc(await writeDocx(path.join(server.root, 'files', '旧版两种图.docx'), content));
  await app.open('/');

  for (const [file, title, fileType] of [[docx, '两种图', 'docx'], [doc, '旧版两种图', 'doc']]) {
    const since = app.calls.length;
    await openImportCards(app);
    await server.fakeDialog('open', [file]);
    await clickCard(app, '导入 Word');
    await app.message('成功导入 1 个 Word 文件').waitFor(CONVERSION_WAIT);
    await dialogClosed(page);
    // Gone before the next import, whose own message is then waited for.
    await app.message('成功导入 1 个 Word 文件').waitFor({ state: 'detached' });

    // Every picture went to the backend, each under the extension of its own type.
    const saved = app.calls.slice(since).filter((c) => c.cmd === 'save_note_image');
    assert.equal(saved.length, 2, `${fileType}: ${JSON.stringify(saved.map((c) => c.args.fileName))}`);
    if (fileType === 'docx') assert.deepEqual(saved.map((c) => c.args.fileName.split('.').pop()), ['emf', 'png']);

    const note = (await server.ipc('list_notes', { query: { page: 1, pageSize: 10 } })).items.find((n) => n.title === title);
    assert.equal(note.source_file_type, fileType);
    assert.ok(!note.content.includes('data:'), note.content);
    const files = [...note.content.matchAll(/<img [^>]*src="asset:\/\/localhost\/([^"]+)"/g)].map((m) => decodeURIComponent(m[1]));
    assert.equal(files.length, 2, note.content);
    for (const [i, file] of files.entries()) {
      assert.ok(file.startsWith(path.join(server.dataDir, 'qv_assets', 'images', String(note.id))), file);
      assert.ok(existsSync(file), `${file} was stored`);
      // The stored file holds the bytes the document carried.
      assert.equal((await readFile(file)).toString('base64'), saved[i].args.base64Data);
    }
  }
});
