// Nothing typed is lost on the way out of a note: every road out of a note with unsaved edits
// asks "保存" / "不保存" / "取消" first. 取消 stays with the edits, 不保存 drops them, 保存 stores
// them and goes on; the tab's "•" says which afterwards.
import assert from 'node:assert/strict';
import { answerLeaveQuestion, leaveQuestion as question, settled } from './dialogs.mjs';
import { appTest, saveScreenshot, waitFor, waitForNoteTitle } from './harness.mjs';

const answer = (app, choice) => answerLeaveQuestion(app.page, choice);

async function tabTitle(page, title) {
  const tab = page.locator('.note-tab .note-tab-title', { hasText: new RegExp(`^${title}( •)?$`) });
  return (await tab.count()) === 0 ? null : tab.textContent();
}

function editorBody(page) {
  return page.locator('.note-editor-content');
}

/** Types at the end of the body and waits for the unsaved mark. */
async function typeAtEnd(page, text) {
  await editorBody(page).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
  await page.locator('.note-editor-unsaved', { hasText: '未保存' }).waitFor();
}

/**
 * Two notes that link to each other: 乙 ("去 [[甲]]") and 甲 ("见 [[乙]]"), so each is the
 * other's backlink, and a Markdown file of the user's.
 */
async function seed(server) {
  const b = await server.ipc('create_note', { input: { title: '乙', content: '去 [[甲]]' } });
  const a = await server.ipc('create_note', { input: { title: '甲', content: '见 [[乙]]' } });
  await server.ipc('sync_note_links', { sourceId: a.id, targetIds: [b.id] });
  await server.ipc('sync_note_links', { sourceId: b.id, targetIds: [a.id] });
  const file = await server.userFile('导入的文件.md', '# 导入的文件\n\n文件里的正文\n');
  return { a, b, file, original: a.content };
}

/**
 * A fresh start on 乙, then 甲 through the wiki link: the tabs are [乙, 甲] with 甲 active, and
 * the history has 乙 behind 甲, as a user who went from one to the other has it.
 */
async function openEdited(app, ctx, text) {
  const { page } = app;
  // The first time the page is loaded there, later it is reloaded there.
  if (page.url() === 'about:blank') {
    await app.open(`/notes/${ctx.b.id}`);
  } else {
    await app.go(`/notes/${ctx.b.id}`);
    await app.reload();
  }
  await waitForNoteTitle(page, '乙');
  await page.locator('.wiki-link[data-wiki-link="甲"]').click({ modifiers: ['Control'] });
  await waitForNoteTitle(page, '甲');
  await typeAtEnd(page, text);
  await waitFor(async () => (await tabTitle(page, '甲')) === '甲 •', 'the tab marked');
}

const onNote = (title) => async (app) => /^\/notes\/\d+$/.test(app.route()) && (await app.page.locator('.note-title-input').inputValue()) === title;
const exitCalls = async (server) => (await server.platformCalls()).filter((c) => c.cmd === 'plugin:process|exit').length;

/**
 * The roads out. `take` leaves note 甲; `arrived` is where the road leads; `closesTab` when
 * the road closes 甲's tab; `stays` when the page stays (the program ends instead);
 * `afterCancel` puts away what the road left open when it was called off.
 */
const ROADS = [
  {
    name: 'a sidebar link',
    take: (app) => app.page.locator('.sidebar-nav .ant-menu-title-content', { hasText: '标签' }).click(),
    arrived: (app) => app.route() === '/tags',
  },
  {
    name: 'a click on another tab',
    take: (app) => app.page.locator('.note-tab', { hasText: '乙' }).click(),
    arrived: onNote('乙'),
  },
  {
    name: "its tab's close button",
    take: (app) => app.page.locator('.note-tab', { hasText: '甲' }).locator('.note-tab-close').click(),
    arrived: onNote('乙'),
    closesTab: true,
  },
  {
    name: 'a middle click on its tab',
    take: (app) => app.page.locator('.note-tab', { hasText: '甲' }).click({ button: 'middle' }),
    arrived: onNote('乙'),
    closesTab: true,
  },
  {
    name: "its tab's context menu",
    take: async (app) => {
      await app.page.locator('.note-tab', { hasText: '甲' }).click({ button: 'right' });
      await app.page.getByRole('menuitem', { name: '关闭', exact: true }).click();
    },
    arrived: onNote('乙'),
    closesTab: true,
  },
  {
    name: 'Ctrl+W',
    take: (app) => app.page.keyboard.press('Control+w'),
    arrived: onNote('乙'),
    closesTab: true,
  },
  {
    name: 'the page\'s "返回"',
    take: (app) => app.page.locator('.note-editor-topbar').getByRole('button', { name: '返回' }).click(),
    arrived: onNote('乙'),
  },
  {
    name: "the header's back button",
    take: (app) => app.page.getByRole('button', { name: '后退 (Alt+←)' }).click(),
    arrived: onNote('乙'),
  },
  {
    name: 'a backlink',
    take: (app) => app.page.locator('.backlinks-row', { hasText: '乙' }).click(),
    arrived: onNote('乙'),
  },
  {
    name: 'a wiki link (Ctrl-click)',
    take: (app) => app.page.locator('.wiki-link[data-wiki-link="乙"]').click({ modifiers: ['Control'] }),
    arrived: onNote('乙'),
  },
  {
    name: 'the palette',
    take: async (app) => {
      await app.page.keyboard.press('Control+k');
      await app.page.locator('.palette-input input').waitFor();
      await app.page.keyboard.type('乙');
      await app.page.locator('.palette-entry .palette-entry-label', { hasText: /^乙$/ }).click();
    },
    arrived: onNote('乙'),
  },
  {
    name: 'the new-note dialog',
    take: async (app) => {
      await app.page.keyboard.press('Control+n');
      await app.page.locator('input[placeholder="输入笔记标题"]').fill('丙');
      await app.page.locator('.new-note-dialog .ant-modal-footer').getByRole('button', { name: '确定' }).click();
    },
    arrived: onNote('丙'),
    afterCancel: async (app) => {
      // Nothing was made: the dialog is still open with its input.
      assert.equal(await app.page.locator('input[placeholder="输入笔记标题"]').inputValue(), '丙');
      assert.equal(app.callsOf('create_note').length, 0);
      await app.page.locator('.new-note-dialog .ant-modal-footer').getByRole('button', { name: '取消' }).click();
      await waitFor(async () => !(await app.page.locator('.new-note-dialog').isVisible()), 'the new-note dialog closed');
    },
  },
  {
    name: "the tray's daily note",
    take: (app) => app.server.fakeEvent('tray:open-daily', null),
    arrived: (app) => app.route() === '/daily',
  },
  {
    name: "the tray's open Markdown file",
    take: (app, ctx) => app.server.fakeEvent('open-md-file', ctx.file),
    arrived: onNote('导入的文件'),
  },
  {
    name: 'quitting from the tray',
    take: (app) => app.server.fakeEvent('app:quit-requested', null),
    before: (app) => exitCalls(app.server),
    arrived: async (app, ctx, before) => (await exitCalls(app.server)) === before + 1,
    stays: true,
  },
];

for (const road of ROADS) {
  appTest(`leaving an edited note by ${road.name} asks first: 取消 stays, 不保存 drops, 保存 stores`, async (app) => {
    const { page, server } = app;
    const ctx = await seed(server);
    const stored = async () => (await server.ipc('get_note', { id: ctx.a.id })).content;

    // 取消: the note stays on screen with its edits, nothing is written.
    await openEdited(app, ctx, ' 第一次');
    let before = await road.before?.(app);
    await road.take(app, ctx);
    await answer(app, '取消');
    await road.afterCancel?.(app);
    await waitForNoteTitle(page, '甲');
    assert.match(await editorBody(page).textContent(), /第一次$/);
    await page.locator('.note-editor-unsaved', { hasText: '未保存' }).waitFor();
    assert.equal(await tabTitle(page, '甲'), '甲 •');
    assert.equal(app.callsOf('update_note').length, 0);
    assert.equal(await road.arrived(app, ctx, before), false, 'the road was not taken');

    // 不保存: the road is taken, the note keeps what was stored.
    await road.take(app, ctx);
    await answer(app, '不保存');
    await waitFor(() => road.arrived(app, ctx, before), `${road.name} taken`);
    assert.equal(app.callsOf('update_note').length, 0);
    assert.equal(await stored(), ctx.original);
    if (road.stays) assert.equal(await page.locator('.note-editor-unsaved').count(), 0);
    await waitFor(async () => (await tabTitle(page, '甲')) === (road.closesTab ? null : '甲'), 'the tab without its mark');

    // 保存: stored first, then the road is taken.
    await openEdited(app, ctx, ' 第二次');
    before = await road.before?.(app);
    await road.take(app, ctx);
    await answer(app, '保存');
    await waitFor(() => road.arrived(app, ctx, before), `${road.name} taken after saving`);
    const saved = await stored();
    assert.ok(saved.endsWith(' 第二次') && !saved.includes('第一次'), saved);
    assert.equal(app.callsOf('update_note').length, 1);
    await waitFor(async () => (await tabTitle(page, '甲')) === (road.closesTab ? null : '甲'), 'the tab without its mark');
  });
}

appTest('the question names the note, and a save that fails keeps the note and its edits', async (app) => {
  const { page, server } = app;
  const ctx = await seed(server);
  await openEdited(app, ctx, ' 写了一半');
  await page.locator('.note-title-input').fill('甲（修订）');

  await page.route('**/__ipc/update_note', (route) => route.fulfill({ json: { ok: false, error: '磁盘已满' } }), { times: 1 });
  await page.locator('.sidebar-nav .ant-menu-title-content', { hasText: '标签' }).click();
  const dialog = question(page);
  await dialog.locator('.leave-question-body', { hasText: '「甲（修订）」有未保存的修改。离开前要保存吗？' }).waitFor();
  assert.equal(await dialog.locator('.ant-modal-title').textContent(), '保存修改？');
  assert.deepEqual(await dialog.locator('.ant-modal-footer button').allTextContents(), ['取消', '不保存', '保存']);
  await settled(page);
  await saveScreenshot(page, 'leave-question');

  await answer(app, '保存');
  await app.message('磁盘已满').waitFor();
  assert.match(app.route(), new RegExp(`^/notes/${ctx.a.id}$`));
  await page.locator('.note-editor-unsaved', { hasText: '未保存' }).waitFor();
  assert.equal(await tabTitle(page, '甲（修订）'), '甲（修订） •');
  assert.equal((await server.ipc('get_note', { id: ctx.a.id })).title, '甲');

  // The next try stores it and goes on.
  await page.locator('.sidebar-nav .ant-menu-title-content', { hasText: '标签' }).click();
  await answer(app, '保存');
  await waitFor(() => app.route() === '/tags', 'the tags page');
  const saved = await server.ipc('get_note', { id: ctx.a.id });
  assert.equal(saved.title, '甲（修订）');
  assert.ok(saved.content.endsWith(' 写了一半'), saved.content);
});

appTest('a note without unsaved edits is left without a question, and the backend hears when edits are held', async (app) => {
  const { page, server } = app;
  const ctx = await seed(server);
  await openEdited(app, ctx, ' 草稿');
  await waitFor(() => app.emits.some((e) => e.event === 'ui:unsaved-edits-changed' && e.payload === true), 'the backend told of the edits');
  await page.keyboard.press('Control+s');
  await app.message('保存成功').waitFor();
  await waitFor(() => app.emits.filter((e) => e.event === 'ui:unsaved-edits-changed').at(-1)?.payload === false, 'the backend told they are saved');
  assert.deepEqual(
    app.emits.filter((e) => e.event === 'ui:unsaved-edits-changed').map((e) => e.payload),
    [true, false],
  );

  // Saved: every road goes without asking, and a quit from the tray ends the program at once.
  await page.locator('.sidebar-nav .ant-menu-title-content', { hasText: '标签' }).click();
  await waitFor(() => app.route() === '/tags', 'the tags page');
  assert.equal(await question(page).count(), 0);
  await server.fakeEvent('app:quit-requested', null);
  await waitFor(async () => (await exitCalls(server)) === 1, 'the program ended');
  assert.deepEqual((await server.platformCalls()).find((c) => c.cmd === 'plugin:process|exit').args, { code: 0 });
});

appTest('a long note: the unsaved mark follows the first key, and keys typed just before leaving are stored', async (app) => {
  const { page, server } = app;
  // Well over the size whose body the editor writes out only after a pause in typing.
  const paragraphs = Array.from({ length: 2500 }, (_, i) => `第 ${i} 段，有一些文字 with some English words to read.`);
  const content = paragraphs.join('\n\n');
  const note = await server.ipc('create_note', { input: { title: '长笔记', content } });
  await app.open(`/notes/${note.id}`);
  await waitForNoteTitle(page, '长笔记');
  await waitFor(async () => (await editorBody(page).evaluate((e) => e.childElementCount)) >= paragraphs.length, 'the whole body in the editor');
  // The caret at the end of the last paragraph (a block set aside may take the first press).
  const caretAtEnd = () =>
    editorBody(page).evaluate((e) => {
      const last = e.lastElementChild;
      const { anchorNode, anchorOffset } = getSelection();
      return anchorNode !== null && last.contains(anchorNode) && anchorOffset === anchorNode.textContent.length && last.textContent.endsWith(anchorNode.textContent);
    });
  await editorBody(page).locator('p').last().click();
  await waitFor(async () => (await caretAtEnd()) || (await page.keyboard.press('End'), false), 'the caret at the end');

  // The page's timers stand still from here: the editor's delayed report of the body cannot run.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 60_000);
  await page.keyboard.type(' 最后几个字');
  await page.locator('.note-editor-unsaved', { hasText: '未保存' }).waitFor();
  assert.equal(await page.locator('.note-editor-topbar').getByRole('button', { name: '保存' }).isDisabled(), false);
  await waitFor(async () => (await tabTitle(page, '长笔记')) === '长笔记 •', 'the tab marked');

  // Left at once: the question opens (its animation runs on a little time), and 保存 stores the
  // body as typed, which the editor had not reported yet.
  await page.locator('.sidebar-nav .ant-menu-title-content', { hasText: '标签' }).click();
  await page.clock.runFor(500);
  await question(page).getByRole('button', { name: '保存', exact: true }).click();
  await page.clock.runFor(500);
  await waitFor(() => app.route() === '/tags', 'the tags page');
  await page.clock.resume();
  const stored = (await server.ipc('get_note', { id: note.id })).content;
  assert.ok(stored.endsWith('with some English words to read. 最后几个字'), stored.slice(-80));
  assert.equal(stored.length, content.length + ' 最后几个字'.length);
  await waitFor(async () => (await tabTitle(page, '长笔记')) === '长笔记', 'the tab without its mark');
});

const EDITING_PAGES = [
  {
    name: 'a note',
    open: async (app) => {
      const note = await app.server.ipc('create_note', { input: { title: '边存边写', content: '' } });
      await app.open(`/notes/${note.id}`);
      await waitForNoteTitle(app.page, '边存边写');
      return { read: async () => (await app.server.ipc('get_note', { id: note.id })).content };
    },
    save: (page) => page.locator('.note-editor-topbar').getByRole('button', { name: '保存' }),
    unsaved: (page) => page.locator('.note-editor-unsaved', { hasText: '未保存' }),
    tab: (page) => tabTitle(page, '边存边写'),
  },
  {
    name: 'the daily note',
    open: async (app) => {
      await app.open('/daily');
      await app.page.locator('.ant-tag', { hasText: '已保存' }).waitFor();
      const d = new Date();
      const date = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
      return { read: async () => (await app.server.ipc('get_daily', { date }))?.content };
    },
    save: (page) => page.locator('.daily-topbar').getByRole('button', { name: '保存' }),
    unsaved: (page) => page.locator('.ant-tag', { hasText: '未保存' }),
  },
];

for (const where of EDITING_PAGES) {
  appTest(`on ${where.name}, Ctrl+S leaves the page unsaved when more was typed while the save ran`, async (app) => {
    const { page } = app;
    const { read } = await where.open(app);
    // The save is held until more is typed. Its route is in place before anything is typed: a
    // route put in while the page was busy once let the save through unseen (the browser's
    // interception was being switched on as the request went out).
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route('**/__ipc/update_note', async (route) => {
      await held;
      await route.continue();
    }, { times: 1 });
    await editorBody(page).click();
    await page.keyboard.type('先写的');
    await where.unsaved(page).waitFor();

    const since = app.calls.length;
    await page.keyboard.press('Control+s');
    await app.waitForCall('update_note', since);
    await waitFor(async () => (await where.save(page).getAttribute('class')).includes('ant-btn-loading'), 'the save showing itself');
    await page.keyboard.type('，后写的');
    release();
    // The save's end and the mark are drawn together.
    await waitFor(async () => !(await where.save(page).getAttribute('class')).includes('ant-btn-loading'), 'the save ended');
    assert.equal(await read(), '先写的');
    assert.equal(await where.unsaved(page).count(), 1, 'still unsaved');
    assert.equal(await where.save(page).isDisabled(), false);
    if (where.tab) assert.equal(await where.tab(page), '边存边写 •');

    // Saved again with nothing typed meanwhile: clean.
    await page.keyboard.press('Control+s');
    await waitFor(async () => (await where.unsaved(page).count()) === 0, 'the page saved');
    assert.equal(await read(), '先写的，后写的');
    if (where.tab) assert.equal(await where.tab(page), '边存边写');
  });
}

appTest('opening a linked Markdown file again shows its new body in the note already open', async (app) => {
  const { page, server } = app;
  const file = await server.userFile('计划.md', '# 计划\n\n第一版\n');
  await app.open('/');
  await server.fakeEvent('open-md-file', file);
  await waitForNoteTitle(page, '计划');
  await waitFor(async () => (await editorBody(page).textContent()).includes('第一版'), 'the first body');
  const id = Number(app.route().split('/').at(-1));

  // The file changes outside; opened again, the editor shows it, and a save keeps it.
  await server.userFile('计划.md', '# 计划\n\n第二版\n');
  await server.fakeEvent('open-md-file', file);
  await app.message('已根据最新 md 文件同步笔记内容').waitFor();
  await waitFor(async () => (await editorBody(page).textContent()).includes('第二版'), 'the new body in the editor');
  await page.keyboard.press('Control+s');
  await app.message('保存成功').waitFor();
  assert.match((await server.ipc('get_note', { id })).content, /第二版/);

  // With unsaved edits the page asks first; 不保存 shows the file's body.
  await editorBody(page).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(' 未存的改动');
  await page.locator('.note-editor-unsaved', { hasText: '未保存' }).waitFor();
  await server.userFile('计划.md', '# 计划\n\n第三版\n');
  await server.fakeEvent('open-md-file', file);
  await answer(app, '不保存');
  await waitFor(async () => (await editorBody(page).textContent()).includes('第三版'), 'the third body in the editor');
  assert.doesNotMatch(await editorBody(page).textContent(), /未存的改动/);
  assert.equal(await page.locator('.note-editor-unsaved').count(), 0);
  assert.match((await server.ipc('get_note', { id })).content, /第三版/);
});

appTest('the daily page asks before another page is opened too', async (app) => {
  const { page, server } = app;
  await app.open('/daily');
  await page.locator('.ant-tag', { hasText: '已保存' }).waitFor();
  await editorBody(page).click();
  await page.keyboard.type('日记里写的');
  await page.locator('.ant-tag', { hasText: '未保存' }).waitFor();
  const title = await page.locator('.note-title-input').inputValue();

  await page.locator('.sidebar-nav .ant-menu-title-content', { hasText: '标签' }).click();
  await question(page).locator('.leave-question-body', { hasText: `「${title}」有未保存的修改。` }).waitFor();
  await answer(app, '保存');
  await waitFor(() => app.route() === '/tags', 'the tags page');
  const [date] = title.split(' ');
  assert.equal((await server.ipc('get_daily', { date })).content, '日记里写的');
});
