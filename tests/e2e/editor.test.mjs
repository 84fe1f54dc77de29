import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { minimalPdf } from './documents.mjs';
import { editorBody, openNote } from './editing.mjs';
import { answerOf, appTest, saveScreenshot, waitFor, waitForNoteTitle } from './harness.mjs';

// A 1 × 1 PNG.
const PIXEL_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

/** Pastes files into the editor the way the system clipboard hands them over. */
async function pasteImages(page, files) {
  await editorBody(page).evaluate((element, list) => {
    const transfer = new DataTransfer();
    for (const { name, base64, type } of list) {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], name, { type }));
    }
    element.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
  }, files);
}

async function toolbar(page, title) {
  await page.locator(`.editor-toolbar-button[aria-label="${title}"]`).click();
}

appTest('a note is written with the toolbar, pasted pictures and Ctrl+S, and reads back identically', async (app) => {
  const { page, server } = app;
  const note = await server.ipc('create_note', { input: { title: '草稿', content: '' } });
  await app.open('/');
  await openNote(app, note);

  await page.locator('.note-title-input').fill('周报 ');
  // The tab shows the title as typed, with its unsaved mark.
  await waitFor(async () => (await app.activeTabTitle()) === '周报  •', 'the tab following the title');
  await page.getByText('未保存').waitFor();

  const body = editorBody(page);
  await body.click();
  await toolbar(page, '标题 2');
  await page.keyboard.type('本周进展');
  await page.keyboard.press('Enter');
  await toolbar(page, '粗体');
  await page.keyboard.type('完成');
  await toolbar(page, '粗体');
  await page.keyboard.type(' the [draft] <ok>');
  await page.keyboard.press('Enter');
  await toolbar(page, '任务列表');
  await page.keyboard.type('写测试');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await page.keyboard.type('```js ');
  await page.keyboard.type('const a = 1;');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Control+End');

  // Two pictures: the first is stored, the second is refused by the backend and reported.
  await page.route('**/__ipc/save_note_image', async (route) => {
    const args = route.request().postDataJSON();
    if (args.fileName === 'bad.png') return route.fulfill({ json: { ok: false, error: '磁盘已满' } });
    return route.continue();
  });
  await pasteImages(page, [
    { name: 'shot.png', base64: PIXEL_PNG, type: 'image/png' },
    { name: 'bad.png', base64: PIXEL_PNG, type: 'image/png' },
  ]);
  await app.message('图片插入失败: 磁盘已满').waitFor();
  await body.locator('.image-resize-wrapper img').waitFor();
  const saveCall = app.callsOf('save_note_image')[0];
  assert.equal(saveCall.args.noteId, note.id);
  assert.equal(saveCall.args.base64Data, PIXEL_PNG);

  // Neither Ctrl+Shift+S nor Ctrl+Alt+S saves.
  await page.keyboard.press('Control+Shift+S');
  await page.keyboard.press('Control+Alt+S');
  assert.equal(app.callsOf('update_note').length, 0);

  const since = app.calls.length;
  await page.keyboard.press('Control+s');
  const update = await app.waitForCall('update_note', since);
  await app.message('保存成功').waitFor();
  assert.equal(update.args.input.title, '周报', 'the title is saved trimmed');
  const stored = update.args.input.content;
  const imagePath = JSON.parse(JSON.stringify(stored)).match(/src="asset:\/\/localhost\/([^"]+)"/)[1];
  assert.equal(
    stored,
    '## 本周进展\n\n**完成** the \\[draft\\] &lt;ok&gt;\n\n- [ ] 写测试\n\n```js\nconst a = 1;\n```\n\n' +
      `<img src="asset://localhost/${imagePath}">`,
  );
  assert.match(decodeURIComponent(imagePath), new RegExp(`qv_assets/images/${note.id}/\\d{14}_\\d+\\.png$`));
  await waitFor(async () => (await app.activeTabTitle()) === '周报', 'the tab showing the trimmed title');
  assert.equal(await page.getByText('未保存').count(), 0);
  await saveScreenshot(page, 'editor-written');

  // After a restart of the interface the body loads and saves back unchanged.
  await app.reload();
  await openNote(app, { id: note.id, title: '周报' });
  const again = app.calls.length;
  await page.keyboard.press('Control+s');
  const resave = await app.waitForCall('update_note', again);
  assert.equal(resave.args.input.content, stored);
  assert.equal((await server.ipc('get_note', { id: note.id })).content, stored);
});

/** About 240 KB of sections of every kind of block, ending in a list; and its number of blocks. */
function longBody() {
  const sections = [];
  for (let i = 0; i < 900; i++) {
    sections.push(
      [
        `## 第 ${i} 节 Section ${i}`,
        `段落 ${i}，含有**粗体**和*斜体* with some English words to read.`,
        `| 名称 | Value |\n| --- | --- |\n| 甲 | <mark>${i}</mark> |`,
        '```python\ndef f(x):\n\n    return x * 2\n```',
        `> quoted ${i}`,
        `- point ${i}\n- [链接](https://example.com/${i})`,
      ].join('\n\n'),
    );
  }
  return { content: sections.join('\n\n'), blocks: sections.length * 6 };
}

appTest('a long note shows at once, reads in whole and saves back whole, also when saved right after opening', async (app) => {
  const { page, server } = app;
  const { content, blocks } = longBody();
  const note = await server.ipc('create_note', { input: { title: '长笔记', content } });
  await app.open('/');
  await openNote(app, note);
  await waitFor(async () => (await editorBody(page).evaluate((e) => e.childElementCount)) >= blocks, 'the whole body in the editor');

  // Looking around changes nothing: no unsaved mark, also not for the paragraph the editor keeps
  // behind the last list.
  await editorBody(page).locator('p').first().click();
  await page.keyboard.press('Control+End');
  await page.waitForTimeout(1500);
  assert.equal(await page.getByText('未保存').count(), 0);

  // Blocks far from the view are set aside, those near it are left to the browser to draw; the
  // window follows the view.
  const drawing = () =>
    editorBody(page).evaluate((e) => {
      const blocks = [e.firstElementChild, e.lastElementChild.previousElementSibling];
      return blocks.map((b) => {
        const box = b.getBoundingClientRect();
        return `${getComputedStyle(b).contentVisibility}${box.bottom > 0 && box.top < innerHeight ? ' in view' : ''}`;
      });
    });
  assert.deepEqual(await drawing(), ['hidden', 'auto in view']);
  await saveScreenshot(page, 'editor-long-note-end');
  await page.keyboard.press('Control+Home');
  await waitFor(async () => (await drawing()).join() === 'auto in view,hidden', 'the first block drawn again at the top');

  // Typed right after opening, saved before the rest of the body has been read in.
  await app.reload();
  await app.go(`/notes/${note.id}`);
  await editorBody(page).locator('p').first().click();
  await page.keyboard.press('End');
  await page.keyboard.type(' 新增');
  const since = app.calls.length;
  await page.keyboard.press('Control+s');
  const update = await app.waitForCall('update_note', since);
  await app.message('保存成功').waitFor();
  const expected = content.replace('with some English words to read.', 'with some English words to read. 新增');
  assert.equal(update.args.input.content, expected);
  assert.equal((await server.ipc('get_note', { id: note.id })).content, expected);
  assert.ok((await editorBody(page).evaluate((e) => e.childElementCount)) >= blocks);
});

appTest('tags, pin, folder, export and delete act on the open note', async (app) => {
  const { page, server } = app;
  const folder = await server.ipc('create_folder', { name: '工作' });
  const child = await server.ipc('create_folder', { name: '周报', parentId: folder.id });
  await server.ipc('create_tag', { name: '重要', color: null });
  const note = await server.ipc('create_note', { input: { title: 'a/b:c', content: '# 正文' } });
  await app.open('/');
  await openNote(app, note);

  // Tags: an existing one by exact name, a new one, then one removed by its chip.
  const picker = page.locator('.note-meta-tag-picker');
  await picker.click();
  await page.keyboard.type('重要');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await page.locator('.note-meta-tag').allTextContents()).join() === '重要', 'the tag chip');
  await picker.click();
  await page.keyboard.type('新标签');
  await page.locator('.note-meta-create-tag', { hasText: '+ 创建标签「新标签」' }).click();
  await app.message('已创建并添加「新标签」').waitFor();
  await waitFor(async () => (await page.locator('.note-meta-tag').count()) === 2, 'two tag chips');
  await page.locator('.note-meta-tag', { hasText: '重要' }).locator('.ant-tag-close-icon').click();
  await waitFor(async () => (await page.locator('.note-meta-tag').allTextContents()).join() === '新标签', 'one chip left');
  assert.deepEqual((await server.ipc('get_note_tags', { noteId: note.id })).map((t) => t.name), ['新标签']);
  assert.equal(app.callsOf('create_tag')[0].args.color, undefined, 'no colour is sent');

  // Pin.
  await page.locator('.note-editor-topbar').getByRole('button', { name: '置顶', exact: true }).click();
  await app.message('已置顶').waitFor();
  assert.equal((await server.ipc('get_note', { id: note.id })).is_pinned, true);

  // Move into the nested folder (labelled with its parent), then save: the move is kept.
  await page.locator('.note-meta-folder').click();
  await page.locator('.ant-select-item-option', { hasText: '工作 / 周报' }).click();
  await app.message('已移动').waitFor();
  await editorBody(page).click();
  await page.keyboard.type('x');
  await page.keyboard.press('Control+s');
  await app.message('保存成功').waitFor();
  assert.equal((await server.ipc('get_note', { id: note.id })).folder_id, child.id);

  // Export proposes a cleaned file name and writes the stored note.
  const target = path.join(server.root, 'export.md');
  await server.fakeDialog('save', target);
  await page.getByRole('button', { name: '导出为 Markdown' }).click();
  await app.message('导出成功').waitFor();
  const saveDialog = (await server.platformCalls()).find((c) => c.cmd === 'plugin:dialog|save');
  assert.equal(saveDialog.args.options.defaultPath, 'a_b_c.md');
  assert.deepEqual(saveDialog.args.options.filters, [{ name: 'Markdown', extensions: ['md'] }]);
  assert.equal(await readFile(target, 'utf8'), (await server.ipc('get_note', { id: note.id })).content);
  await saveScreenshot(page, 'editor-meta');

  // Delete closes the tab and goes to the list.
  await page.locator('.note-editor-topbar').getByRole('button', { name: '删除' }).click();
  await page.locator('.ant-popconfirm').getByRole('button', { name: '确定' }).click();
  await app.message('删除成功').waitFor();
  await waitFor(() => app.route() === '/notes', 'the notes list');
  assert.deepEqual(await app.tabTitles(), []);
});

appTest('wiki links are suggested, stored as note links, followed, and reported when unmatched', async (app) => {
  const { page, server } = app;
  const report = await server.ipc('create_note', { input: { title: 'Report', content: '' } });
  const twinA = await server.ipc('create_note', { input: { title: '双胞胎', content: 'a' } });
  const twinB = await server.ipc('create_note', { input: { title: '双胞胎', content: 'b' } });
  const source = await server.ipc('create_note', { input: { title: '源', content: '' } });
  await app.open('/');
  await openNote(app, source);

  // "[[" offers notes; typing narrows; Enter takes the selected one and closes the link.
  await editorBody(page).click();
  await page.keyboard.type('see [[');
  await page.locator('.wiki-suggestion .wiki-suggestion-item').first().waitFor();
  await page.keyboard.type('Rep');
  await waitFor(async () => (await page.locator('.wiki-suggestion-item').allTextContents()).join() === 'Report', 'one suggestion');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('.wiki-suggestion').count(), 0);
  // A closed link offers nothing.
  await page.keyboard.type('and [[x]]');
  assert.equal(await page.locator('.wiki-suggestion').count(), 0);
  await page.keyboard.type(' [[  report  ]] [[双胞胎]] [[不存在的笔记]]');
  await saveScreenshot(page, 'editor-wiki-links');

  const since = app.calls.length;
  await page.keyboard.press('Control+s');
  await page.locator('.ant-notification-notice', { hasText: '已保存，但 2 个 wiki 链接未能匹配到笔记' }).waitFor();
  await page.locator('.ant-notification-notice code', { hasText: '[[不存在的笔记]]' }).waitFor();
  const sync = await app.waitForCall('sync_note_links', since);
  assert.equal(sync.args.sourceId, source.id);
  // "Report" twice by two spellings, "双胞胎" to one of the twins; "x" and the missing title unmatched.
  assert.deepEqual(sync.args.targetIds.slice(0, 2), [report.id, report.id]);
  assert.ok([twinA.id, twinB.id].includes(sync.args.targetIds[2]));
  assert.equal(sync.args.targetIds.length, 3);

  // Ctrl-click on the exact title opens it; the backlink of the source shows there.
  await page.locator('.wiki-link[data-wiki-link="Report"]').click({ modifiers: ['Control'] });
  await waitForNoteTitle(page, 'Report');
  await page.locator('.backlinks-panel', { hasText: '反向链接 (1)' }).waitFor();
  await page.locator('.backlinks-row', { hasText: '源' }).click();
  await waitForNoteTitle(page, '源');

  // A case-different title jumps to the nearest match with a notice.
  await page.locator('.wiki-link[data-wiki-link="report"]').click({ modifiers: ['Control'] });
  await app.message('未找到同名笔记，跳转到相近的「Report」').waitFor();
  await waitForNoteTitle(page, 'Report');
  await page.goBack();
  await waitForNoteTitle(page, '源');

  // Two notes share a title: the chooser lists both.
  await page.locator('.wiki-link[data-wiki-link="双胞胎"]').click({ modifiers: ['Control'] });
  await page.locator('.ant-modal-title', { hasText: '「双胞胎」存在 2 条同名笔记' }).waitFor();
  await saveScreenshot(page, 'editor-same-title');
  await page.locator('.same-title-row').nth(1).click();
  await waitFor(() => [`/notes/${twinA.id}`, `/notes/${twinB.id}`].includes(app.route()), 'a twin opened');

  // A missing title is reported and nothing is created.
  await app.go(`/notes/${source.id}`);
  await waitForNoteTitle(page, '源');
  await page.locator('.wiki-link[data-wiki-link="不存在的笔记"]').click({ modifiers: ['Control'] });
  await app.message('未找到笔记「不存在的笔记」').waitFor();
});

appTest('a slow load of a note left behind never reaches the editor of the next one', async (app) => {
  const { page, server } = app;
  const first = await server.ipc('create_note', { input: { title: '第一篇', content: '第一篇的正文' } });
  const second = await server.ipc('create_note', { input: { title: '第二篇', content: '第二篇的正文' } });
  await app.open('/');
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route('**/__ipc/get_note', async (route) => {
    if (route.request().postDataJSON().id === first.id) await held;
    await route.continue();
  });
  await app.go(`/notes/${first.id}`);
  await app.waitForCall('get_note');
  await openNote(app, second);
  const handled = answerOf(page, 'get_note', (args) => args.id === first.id);
  release();
  await handled();
  assert.equal(await page.locator('.note-title-input').inputValue(), '第二篇');
  assert.equal(await editorBody(page).textContent(), '第二篇的正文');

  const since = app.calls.length;
  await page.keyboard.press('Control+s');
  const update = await app.waitForCall('update_note', since);
  assert.equal(update.args.id, second.id);
  assert.equal(update.args.input.content, '第二篇的正文');
});

appTest('the source-file button opens an attached PDF in the page and reports a missing file', async (app) => {
  const { page, server } = app;
  const pdf = await server.userFile('paper.pdf', minimalPdf('Hello PDF'));
  const [result] = await server.ipc('import_pdfs', { paths: [pdf], folderId: null });
  await app.open('/');
  await openNote(app, { id: result.noteId, title: result.title });
  await page.getByRole('button', { name: 'PDF' }).click();
  await page.locator('.ant-modal-title', { hasText: `${result.title} · 原始 PDF` }).waitFor();
  await page.locator('.pdf-viewer-page[data-page="1"]').waitFor();
  await waitFor(() => page.locator('.pdf-viewer-spin').count().then((n) => n === 0), 'the viewer to finish');
  await saveScreenshot(page, 'editor-pdf');
  await page.keyboard.press('Escape');

  // Without the attached file the button says so and opens nothing.
  const note = await server.ipc('get_note', { id: result.noteId });
  const { rm } = await import('node:fs/promises');
  await rm(path.join(server.dataDir, note.source_file_path));
  await page.getByRole('button', { name: 'PDF' }).click();
  await app.message('原始文件丢失或未关联').waitFor();
});
