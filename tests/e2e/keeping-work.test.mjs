// What the user wrote is kept, and stored in its place, on the roads where it could be lost: a save
// while the next day loads, a picture still on its way, a failed chat question, an export of
// unsaved edits, a stray click beside a dialog, a save that throws on the way out, and keys pressed
// while the next page's code loads.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { displayDate, localDate } from './days.mjs';
import { answerLeaveQuestion, leaveQuestion, settled } from './dialogs.mjs';
import { editorBody, openNote, saveNote } from './editing.mjs';
import { appTest, saveScreenshot, waitFor, waitForNoteTitle } from './harness.mjs';

// A 1 × 1 PNG.
const PIXEL_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

/** A request of the page held until the test lets it go: `seen` once it was sent. */
function holdRequests(page, pattern, matches = () => true) {
  let release;
  let seen;
  const released = new Promise((resolve) => (release = resolve));
  const sent = new Promise((resolve) => (seen = resolve));
  let answer = (route) => route.continue();
  const installed = page.route(pattern, async (route) => {
    if (!matches(route.request())) return route.continue();
    seen();
    await released;
    await answer(route);
  });
  return {
    installed,
    sent,
    release(how) {
      if (how) answer = how;
      release();
    },
  };
}

/** One task of the page has run to its end: what a key or click set going has been drawn. */
const pageTurn = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));

// ---------- the daily page holds one day at a time ----------

const pressSave = (page) => page.keyboard.press('Control+s');
const saveButtonOfDay = (page) => page.locator('.daily-topbar').getByRole('button', { name: '保存' });
// The button takes no click while no day is shown: Ctrl+S is the road a user still has.
const offerSave = async (page) => {
  assert.equal(await saveButtonOfDay(page).isDisabled(), true, '保存 cannot be pressed');
  await pressSave(page);
};

/**
 * Today has no note and yesterday has one. The page steps back to yesterday while its note is
 * held on its way (`typed`: with text typed today and dropped with 不保存), then saves in every
 * way it can; `fails`: yesterday's load fails instead of arriving.
 */
const DAY_ROADS = [
  { name: 'Ctrl+S while the day loads', save: pressSave },
  { name: '保存 disabled while the day loads, and Ctrl+S', save: offerSave },
  { name: 'Ctrl+S while the day loads, after 不保存 dropped what was typed today', typed: '写了又不要的', save: pressSave },
  { name: '保存 disabled and Ctrl+S once the day failed to load', fails: true, save: offerSave },
];

for (const road of DAY_ROADS) {
  appTest(`the daily page saves nothing into another day: ${road.name}`, async (app) => {
    const { page, server } = app;
    const today = localDate();
    const yesterday = localDate(-1);
    const before = await server.ipc('get_or_create_daily', { date: yesterday });
    await server.ipc('update_note', { id: before.id, input: { title: '昨天', content: '昨天写的' } });
    await app.open('/daily');
    await waitFor(async () => (await page.locator('.note-title-input').inputValue()) === `${today} 的日记`, "today's default title");

    if (road.typed) {
      await editorBody(page).click();
      await page.keyboard.type(road.typed);
      await page.locator('.ant-tag', { hasText: '未保存' }).waitFor();
    }
    const held = holdRequests(page, '**/__ipc/get_daily', (request) => request.postDataJSON().date === yesterday);
    await held.installed;
    const since = app.calls.length;
    await page.getByRole('button', { name: '前一天' }).click();
    if (road.typed) await answerLeaveQuestion(page, '不保存');
    await held.sent;
    await page.locator('.daily-date', { hasText: displayDate(yesterday) }).waitFor();

    if (road.fails) {
      held.release((route) => route.fulfill({ json: { ok: false, error: '数据库已锁定' } }));
      await app.shown('数据库已锁定');
      // No body of another day stands under this date.
      await page.locator('.daily-failed').waitFor();
      assert.equal(await page.locator('.note-title-input').count(), 0);
      assert.equal(await editorBody(page).count(), 0);
      await saveScreenshot(page, 'daily-failed-load');
      await road.save(page);
      await pageTurn(page);
    } else {
      await road.save(page);
      await pageTurn(page);
      held.release();
      await waitFor(async () => (await page.locator('.note-title-input').inputValue().catch(() => null)) === '昨天', "yesterday's note");
      assert.equal(await editorBody(page).textContent(), '昨天写的');
      await page.locator('.ant-tag', { hasText: '已保存' }).waitFor();
    }

    const writes = app.calls.slice(since).filter((c) => c.cmd === 'update_note' || c.cmd === 'get_or_create_daily');
    assert.deepEqual(writes, [], 'nothing written');
    const stored = await server.ipc('get_daily', { date: yesterday });
    assert.equal(stored.title, '昨天');
    assert.equal(stored.content, '昨天写的');
    assert.equal(await server.ipc('get_daily', { date: today }), null);

    if (road.fails) {
      // Tried again, the day arrives.
      await page.unroute('**/__ipc/get_daily');
      await page.locator('.daily-failed').getByRole('button', { name: '重试' }).click();
      await waitFor(async () => (await page.locator('.note-title-input').inputValue().catch(() => null)) === '昨天', "yesterday's note");
      assert.equal(await editorBody(page).textContent(), '昨天写的');
    }
  });
}

// ---------- a picture still on its way ----------

/** Pastes a picture into the editor as the system clipboard hands one over. */
async function pastePicture(page, name) {
  await editorBody(page).evaluate(
    (element, [fileName, base64]) => {
      const transfer = new DataTransfer();
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], fileName, { type: 'image/png' }));
      element.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true, cancelable: true }));
    },
    [name, PIXEL_PNG],
  );
}

const saveButton = (page) => page.locator('.note-editor-topbar').getByRole('button', { name: '保存' });

/**
 * A picture is pasted and its upload held; then the note is saved or left. The save waits for
 * the picture, and the note is stored with it.
 */
const PICTURE_ROADS = [
  {
    name: 'Ctrl+S',
    take: async (app) => {
      await app.page.keyboard.press('Control+s');
      // The save shows itself busy while it waits.
      await waitFor(
        async () => app.callsOf('update_note').length > 0 || (await saveButton(app.page).getAttribute('class')).includes('ant-btn-loading'),
        'the save waiting or sent',
      );
      assert.equal(app.callsOf('update_note').length, 0, 'the note is not stored before its picture arrived');
    },
    arrived: async (app) => (await app.shown('保存成功'), true),
  },
  {
    name: 'Ctrl+W, answered 保存',
    take: async (app) => {
      const { page } = app;
      await page.keyboard.press('Control+w');
      const body = leaveQuestion(page).locator('.leave-question-body');
      await waitFor(async () => app.route() !== app.notePath || (await body.count()) > 0, 'the question or the road taken');
      assert.equal(await body.count(), 1, 'asked before leaving');
      assert.equal(await body.textContent(), '「配图」有未保存的修改，还有 1 张图片正在上传。离开前要保存吗？');
      await settled(page);
      await saveScreenshot(page, 'leave-question-pictures');
      await leaveQuestion(page).getByRole('button', { name: '保存', exact: true }).click();
      await waitFor(async () => (await leaveQuestion(page).locator('.ant-btn-loading').count()) > 0 || app.callsOf('update_note').length > 0, 'the save waiting');
      assert.equal(app.callsOf('update_note').length, 0, 'the note is not stored before its picture arrived');
    },
    arrived: async (app) => app.route() === '/notes' && (await app.tabTitles()).length === 0,
  },
];

for (const road of PICTURE_ROADS) {
  appTest(`a picture still uploading is waited for: ${road.name}`, async (app) => {
    const { page, server } = app;
    const note = await server.ipc('create_note', { input: { title: '配图', content: '正文' } });
    await app.open('/');
    await openNote(app, note);
    app.notePath = `/notes/${note.id}`;
    await editorBody(page).click();
    await page.keyboard.press('Control+End');

    const upload = holdRequests(page, '**/__ipc/save_note_image');
    await upload.installed;
    await pastePicture(page, 'shot.png');
    await upload.sent;
    await road.take(app);
    upload.release();
    await waitFor(() => road.arrived(app), 'the road taken once the picture arrived');

    const stored = (await server.ipc('get_note', { id: note.id })).content;
    const imagePath = /^正文\n\n<img src="asset:\/\/localhost\/([^"]+)">$/.exec(stored)?.[1];
    assert.ok(imagePath, stored);
    assert.match(decodeURIComponent(imagePath), new RegExp(`qv_assets/images/${note.id}/\\d{14}_\\d+\\.png$`));
    assert.equal(app.callsOf('update_note').length, 1);
    // The stored file belongs to the note.
    assert.equal((await server.ipc('scan_orphan_images')).count, 0);
  });
}

/** Drops a picture onto the editor at the left end of `target`'s first line, as a file manager hands one over. */
async function dropPicture(page, name, target) {
  const box = await target.boundingBox();
  await editorBody(page).evaluate(
    (element, [fileName, base64, x, y]) => {
      const transfer = new DataTransfer();
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      transfer.items.add(new File([bytes], fileName, { type: 'image/png' }));
      element.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, clientX: x, clientY: y, bubbles: true, cancelable: true }));
    },
    [name, PIXEL_PNG, box.x + 1, box.y + 5],
  );
}

const paragraph = (page, text) => editorBody(page).locator('p', { hasText: text });

/**
 * A picture is put in and held on its way while the user edits: types before the place it was
 * put, then selects a sentence and makes it bold. The picture lands where it was put, the
 * sentence stays, and so does the selection. `stored` is the body saved afterwards, around the
 * picture's element.
 */
const LANDINGS = [
  {
    name: 'pasted at the caret',
    shot: 'picture-landed-pasted',
    put: async (page) => {
      await paragraph(page, '第一段').click();
      await page.keyboard.press('End');
      await pastePicture(page, 'shot.png');
    },
    stored: (picture) => `开头：第一段在这里。\n\n${picture}\n\n**第二段要加粗的句子。**\n\n第三段。`,
  },
  {
    name: 'dropped before a paragraph',
    shot: 'picture-landed-dropped',
    put: (page) => dropPicture(page, 'shot.png', paragraph(page, '第三段')),
    stored: (picture) => `开头：第一段在这里。\n\n**第二段要加粗的句子。**\n\n${picture}\n\n第三段。`,
  },
];

for (const landing of LANDINGS) {
  appTest(`a picture goes in where it was ${landing.name}, never over the text selected meanwhile`, async (app) => {
    const { page, server } = app;
    const note = await server.ipc('create_note', { input: { title: '落点', content: '第一段在这里。\n\n第二段要加粗的句子。\n\n第三段。' } });
    await app.open('/');
    await openNote(app, note);

    const upload = holdRequests(page, '**/__ipc/save_note_image');
    await upload.installed;
    await landing.put(page);
    await upload.sent;
    const lineStart = { position: { x: 1, y: 5 } };
    await paragraph(page, '第一段').click(lineStart);
    await page.keyboard.type('开头：');
    await paragraph(page, '第二段').click(lineStart);
    await page.keyboard.press('Shift+End');
    await page.keyboard.press('Control+b');
    upload.release();
    await editorBody(page).locator('.image-resize-wrapper img').waitFor();

    assert.equal(await editorBody(page).locator('strong').allTextContents().then((t) => t.join('|')), '第二段要加粗的句子。', 'the sentence selected meanwhile is there, bold');
    assert.equal(await page.evaluate(() => window.getSelection().toString()), '第二段要加粗的句子。', 'and still selected');
    await saveScreenshot(page, landing.shot);
    const stored = await saveNote(app);
    const picture = /<img src="asset:\/\/localhost\/[^"]+">/.exec(stored)?.[0];
    assert.ok(picture, stored);
    assert.equal(stored, landing.stored(picture));
  });
}

// ---------- the AI chat gives a failed question back ----------

/**
 * The question's command fails: at once while the page is open, or after the page was left.
 * Either way the question's text is in the input when the page shows its conversation.
 */
const CHAT_FAILURES = [
  { name: 'while the page is open', leaves: false },
  { name: 'while the page is closed', leaves: true },
];

for (const failure of CHAT_FAILURES) {
  appTest(`a chat question that fails comes back to the input ${failure.name}`, async (app) => {
    const { page, server } = app;
    await server.ipc('create_ai_model', { input: { name: '本地模型', provider: 'ollama', api_url: 'http://127.0.0.1:9', model_id: 'm' } });
    const [model] = await server.ipc('list_ai_models');
    await server.ipc('set_default_ai_model', { id: model.id });
    const conversation = await server.ipc('create_ai_conversation', {});
    await app.open('/ai');
    await page.locator('.ai-conversation', { hasText: '新对话' }).click();

    const send = holdRequests(page, '**/__ipc/send_ai_message');
    await send.installed;
    const input = page.locator('.ai-input textarea');
    await input.fill('  第一行\n第二行  ');
    await input.press('Enter');
    await send.sent;
    if (failure.leaves) {
      await page.locator('.sidebar-nav .ant-menu-title-content', { hasText: '标签' }).click();
      await waitFor(() => app.route() === '/tags', 'the tags page');
    }
    send.release((route) => route.fulfill({ json: { ok: false, error: '模型服务无法连接' } }));
    if (failure.leaves) {
      await waitFor(() => app.answers.get(app.callsOf('send_ai_message')[0])?.answer === 'HTTP 200', 'the question answered');
      await page.locator('.sidebar-nav .ant-menu-title-content', { hasText: 'AI' }).click();
    }
    await app.shown('发送失败: 模型服务无法连接');
    await waitFor(async () => (await input.inputValue().catch(() => null)) === '第一行\n第二行', 'the question back in the input');
    assert.equal(await page.locator('.ai-conversation-selected').count(), 1);
    assert.equal(app.callsOf('send_ai_message')[0].args.conversationId, conversation.id);
    assert.equal(await page.getByRole('button', { name: '发送' }).isDisabled(), false);
  });
}

// ---------- export asks about unsaved edits ----------

/** The note page's export with unsaved edits: each answer of the question, and what is written. */
const EXPORT_ANSWERS = [
  { answer: '取消', written: null, storedAfter: '已保存的正文' },
  { answer: '导出已保存的内容', written: '已保存的正文', storedAfter: '已保存的正文' },
  { answer: '保存并导出', written: '已保存的正文 改过', storedAfter: '已保存的正文 改过' },
];

for (const row of EXPORT_ANSWERS) {
  appTest(`exporting a note with unsaved edits asks first: ${row.answer}`, async (app) => {
    const { page, server } = app;
    const note = await server.ipc('create_note', { input: { title: '导出', content: '已保存的正文' } });
    await app.open('/');
    await openNote(app, note);
    await editorBody(page).click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(' 改过');
    await page.locator('.note-editor-unsaved').waitFor();

    const target = path.join(server.root, 'files', `导出-${row.answer}.md`);
    await server.fakeDialog('save', target);
    await page.getByRole('button', { name: '导出为 Markdown' }).click();
    const question = page.locator('.export-question');
    await waitFor(async () => app.callsOf('export_single_note').length > 0 || (await question.locator('.export-question-body').count()) > 0, 'the question or the export');
    assert.equal(app.callsOf('export_single_note').length, 0, 'not exported before the answer');
    await question.locator('.export-question-body').waitFor();
    assert.equal(await question.locator('.export-question-body').textContent(), '「导出」有未保存的修改，导出的是已保存的内容。要先保存吗？');
    assert.deepEqual(await question.locator('.ant-modal-footer button').allTextContents(), ['取消', '导出已保存的内容', '保存并导出']);
    await settled(page);
    if (row.answer === '保存并导出') await saveScreenshot(page, 'export-question');
    await question.getByRole('button', { name: row.answer, exact: true }).click();

    if (row.written === null) {
      await waitFor(async () => (await question.count()) === 0 || !(await question.isVisible()), 'the question closed');
      assert.equal(app.callsOf('export_single_note').length, 0);
      await page.locator('.note-editor-unsaved').waitFor();
    } else {
      await app.shown('导出成功');
      assert.equal(await readFile(target, 'utf8'), row.written);
    }
    assert.equal((await server.ipc('get_note', { id: note.id })).content, row.storedAfter);
    // Exporting what was stored leaves the edits unsaved; saving first leaves none.
    assert.equal(await page.locator('.note-editor-unsaved').count(), row.answer === '保存并导出' ? 0 : 1);
  });
}

// ---------- dialogs holding typed text close only by their buttons ----------

const besideTheDialog = (page) => page.mouse.click(20, 400);

/**
 * Every dialog that takes text: how it is opened, its first field, and the list it opens inside
 * itself (`popup`, which Escape closes), where it has one.
 */
const TYPING_DIALOGS = [
  {
    name: 'the new-note dialog',
    open: async ({ page }) => {
      await page.keyboard.press('Control+n');
      return page.locator('.new-note-dialog');
    },
    field: (dialog) => dialog.locator('input[placeholder="输入笔记标题"]'),
  },
  {
    name: 'the task dialog',
    route: '/tasks',
    open: async ({ page }) => {
      await page.getByRole('button', { name: '新建任务' }).click();
      return page.locator('.task-dialog');
    },
    field: (dialog) => dialog.locator('input[placeholder="做什么？"]'),
    popup: async (page, dialog) => {
      await dialog.getByPlaceholder('选择日期').click();
      return page.locator('.ant-picker-dropdown');
    },
  },
  {
    name: 'the template dialog',
    route: '/settings',
    open: async ({ page }) => {
      await page.getByRole('button', { name: '新建模板' }).click();
      return page.locator('.template-dialog');
    },
    field: (dialog) => dialog.getByPlaceholder('如：会议记录'),
    popup: async (page, dialog) => {
      await dialog.locator('.note-editor-content').click();
      await page.keyboard.type('[[');
      return page.locator('.wiki-suggestion');
    },
  },
  {
    name: 'the AI model dialog',
    route: '/settings',
    picture: 'ai-model-dialog-kept-key',
    open: async ({ page }) => {
      await page.getByRole('button', { name: '添加模型' }).click();
      return page.locator('.ai-model-dialog');
    },
    field: (dialog) => dialog.locator('input[type="password"]'),
    popup: async (page, dialog) => {
      await dialog.locator('.ant-select').first().click();
      return page.locator('.ant-select-dropdown');
    },
  },
  {
    name: "the tags page's dialog",
    route: '/tags',
    open: async ({ page }) => {
      await page.locator('.narrow-page-header').getByRole('button', { name: '新建标签' }).click();
      return page.locator('.tag-dialog');
    },
    field: (dialog) => dialog.getByPlaceholder('输入标签名称'),
  },
  {
    name: "the editor's link dialog",
    note: { title: '链接', content: '正文' },
    open: async ({ page }) => {
      await page.getByRole('button', { name: '插入链接' }).click();
      return page.locator('.link-dialog');
    },
    field: (dialog) => dialog.getByPlaceholder('请输入链接地址，如 https://example.com'),
  },
];

for (const where of TYPING_DIALOGS) {
  appTest(`${where.name} keeps typed text until a button closes it, and closes on a click beside it while untouched`, async (app) => {
    const { page, server } = app;
    await app.open(where.route ?? '/');
    if (where.note) await openNote(app, await server.ipc('create_note', { input: where.note }));
    const dialog = await where.open(app);
    const field = where.field(dialog);
    await field.waitFor();
    await settled(page);
    await besideTheDialog(page);
    await waitFor(async () => !(await dialog.isVisible()), 'the untouched dialog closed');

    await where.open(app);
    await field.fill('写了一半的');
    await settled(page);
    await besideTheDialog(page);
    await settled(page);
    assert.equal(await dialog.isVisible(), true, 'open after a click beside it');
    assert.equal(await field.inputValue(), '写了一半的');
    if (where.picture) await saveScreenshot(page, where.picture);

    if (where.popup) {
      const popup = await where.popup(page, dialog);
      await popup.waitFor();
      await page.keyboard.press('Escape');
      await waitFor(async () => !(await popup.isVisible()), 'the list inside closed');
      await settled(page);
      assert.equal(await dialog.isVisible(), true, 'open after the Escape that closed the list inside it');
    }
    await field.press('Escape');
    await settled(page);
    assert.equal(await dialog.isVisible(), true, 'open after an Escape');
    assert.equal(await field.inputValue(), '写了一半的');

    await dialog.locator('.ant-modal-close').click();
    await waitFor(async () => !(await dialog.isVisible()), 'the dialog closed by its close button');
  });
}

// ---------- a save that throws on the way out ----------

appTest('a save that throws on the way out keeps the note, and the next road out asks again', async (app) => {
  const { page, server } = app;
  const note = await server.ipc('create_note', { input: { title: '半路', content: '原文' } });
  await app.open('/');
  await openNote(app, note);
  await editorBody(page).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(' 新写的');
  await page.locator('.note-editor-unsaved').waitFor();

  // An answer the page cannot read: the save throws instead of reporting a failure.
  await page.route('**/__ipc/update_note', (route) => route.fulfill({ json: { ok: true, value: null } }), { times: 1 });
  const tags = page.locator('.sidebar-nav .ant-menu-title-content', { hasText: '标签' });
  await tags.click();
  await answerLeaveQuestion(page, '保存');
  await waitFor(() => page.evaluate(() => (window.__shownMessages ?? []).length > 0), 'the failure shown');
  assert.equal(app.route(), `/notes/${note.id}`);
  await page.locator('.note-editor-unsaved').waitFor();

  // The road is open again: asked once more, 保存 stores and goes.
  await tags.click();
  await answerLeaveQuestion(page, '保存');
  await waitFor(() => app.route() === '/tags', 'the tags page');
  assert.equal((await server.ipc('get_note', { id: note.id })).content, '原文 新写的');
});

// ---------- the page being left takes no keys ----------

appTest('while the next page loads its code, the note being left takes no keys and Ctrl+W does not bring it back', async (app) => {
  const { page, server } = app;
  const first = await server.ipc('create_note', { input: { title: '第一篇', content: '一' } });
  const second = await server.ipc('create_note', { input: { title: '第二篇', content: '二' } });
  await app.open('/');
  await openNote(app, first);
  await openNote(app, second);
  await editorBody(page).click();
  await page.keyboard.press('Control+End');

  // The daily page's code is held on its way; the tray opens it while the caret is in the note.
  const code = holdRequests(page, /\/assets\/DailyPage-[^/]*\.js$/);
  await code.installed;
  await server.fakeEvent('tray:open-daily', null);
  await code.sent;
  await pageTurn(page);
  await page.keyboard.type('丢了');
  await page.keyboard.press('Control+w');
  await pageTurn(page);
  assert.equal(await editorBody(page).count(), 0, 'the note left is no longer on screen');
  assert.equal(app.route(), '/daily');
  await waitFor(async () => (await app.tabTitles()).join() === '第一篇', "the active tab closed, the other kept");

  code.release();
  await page.locator('.daily-topbar').waitFor();
  assert.equal(app.route(), '/daily');
  assert.equal(await leaveQuestion(page).count(), 0);
  assert.equal((await server.ipc('get_note', { id: second.id })).content, '二');
  assert.equal(app.callsOf('update_note').length, 0);
  await waitForNoteTitle(page, `${localDate()} 的日记`);
});
