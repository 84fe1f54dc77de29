import assert from 'node:assert/strict';
import { settled } from './dialogs.mjs';
import { appTest, saveScreenshot, waitFor } from './harness.mjs';

const reminder = (page) => page.locator('.task-reminder-dialog');
const reminderTitle = (page) => reminder(page).locator('.reminder-task-title');

async function taskById(server, id) {
  const tasks = await server.ipc('list_tasks', { query: {} });
  return tasks.find((t) => t.id === id);
}

appTest('reminders queue once per task and are snoozed, dismissed or completed', async (app) => {
  const { page, server } = app;
  // create_task answers the new id; the reminder carries the whole task.
  const create = async (input) => taskById(server, await server.ipc('create_task', { input }));
  const urgent = await create({ title: '交季度报告', description: '第一行\n第二行', priority: 0, important: true, due_date: '2026-12-20' });
  const normal = await create({ title: '给花浇水', due_date: '2026-12-21 08:30:00' });
  const plain = await create({ title: '读完这本书' });
  const doneElsewhere = await create({ title: '已在别处完成' });
  await server.ipc('toggle_task_status', { id: doneElsewhere.id });
  await app.open('/');

  // The same task twice is shown once.
  for (const task of [urgent, urgent, normal, plain, doneElsewhere, normal]) await server.fakeEvent('task:reminder', task);
  await reminderTitle(page).filter({ hasText: '交季度报告' }).waitFor();
  await reminder(page).getByText('还有 3 条待提醒').waitFor();
  assert.equal(await reminder(page).locator('.ant-modal-title').textContent(), '⏰ 待办提醒');
  assert.deepEqual(await reminder(page).locator('.ant-tag').allTextContents(), ['紧急', '重要']);
  assert.equal(await reminder(page).locator('.reminder-due').textContent(), '截止 2026-12-20');
  assert.equal(await reminder(page).locator('.reminder-description').evaluate((el) => el.innerText), '第一行\n第二行');
  await settled(page);
  await saveScreenshot(page, 'task-reminder');

  await reminder(page).getByRole('button', { name: '1 小时后' }).click();
  await app.message('已推迟 1 小时 再提醒').waitFor();
  assert.deepEqual(app.callsOf('snooze_task_reminder').at(-1).args, { id: urgent.id, minutes: 60 });
  assert.equal((await taskById(server, urgent.id)).due_date, '2026-12-21 00:59:59');

  await reminderTitle(page).filter({ hasText: '给花浇水' }).waitFor();
  await reminder(page).getByText('还有 2 条待提醒').waitFor();
  assert.equal(await reminder(page).locator('.ant-tag').count(), 0);
  await reminder(page).getByRole('button', { name: '15 分钟后' }).click();
  await app.message('已推迟 15 分钟 再提醒').waitFor();
  assert.equal((await taskById(server, normal.id)).due_date, '2026-12-21 08:45:00');

  await reminderTitle(page).filter({ hasText: '读完这本书' }).waitFor();
  assert.equal(await reminder(page).locator('.reminder-due, .reminder-description').count(), 0);
  await reminder(page).getByRole('button', { name: '知道了' }).click();

  // "标记完成" toggles: a task completed elsewhere meanwhile is opened again.
  await reminderTitle(page).filter({ hasText: '已在别处完成' }).waitFor();
  assert.equal(await reminder(page).getByText(/条待提醒/).count(), 0);
  await reminder(page).getByRole('button', { name: '标记完成' }).click();
  await app.message('已标记完成').waitFor();
  assert.equal((await taskById(server, doneElsewhere.id)).status, 0);
  await waitFor(async () => !(await reminder(page).locator('.reminder-body').isVisible()), 'the dialog to close');

  // Handled reminders can come again, and closing with Escape drops one like the buttons do.
  await server.fakeEvent('task:reminder', plain);
  await reminderTitle(page).filter({ hasText: '读完这本书' }).waitFor();
  await page.keyboard.press('Escape');
  await waitFor(async () => !(await reminder(page).locator('.reminder-body').isVisible()), 'the dialog to close');
});

appTest('a failed snooze or completion says so and still drops the reminder', async (app) => {
  const { page, server } = app;
  const first = await taskById(server, await server.ipc('create_task', { input: { title: '第一件' } }));
  const second = await taskById(server, await server.ipc('create_task', { input: { title: '第二件' } }));
  const refuse = (cmd) =>
    page.route(`**/__ipc/${cmd}`, (route) => route.fulfill({ json: { ok: false, error: '数据库错误: database is locked' } }), { times: 1 });
  await refuse('snooze_task_reminder');
  await refuse('toggle_task_status');
  await app.open('/');
  await server.fakeEvent('task:reminder', first);
  // Not a task: ignored.
  await server.fakeEvent('task:reminder', 'nonsense');
  await server.fakeEvent('task:reminder', second);
  await reminderTitle(page).filter({ hasText: '第一件' }).waitFor();
  await reminder(page).getByText('还有 1 条待提醒').waitFor();
  await reminder(page).getByRole('button', { name: '5 分钟后', exact: true }).click();
  await app.message('推迟失败: 数据库错误: database is locked').waitFor();
  await reminderTitle(page).filter({ hasText: '第二件' }).waitFor();
  await reminder(page).getByRole('button', { name: '标记完成' }).click();
  await app.message('操作失败: 数据库错误: database is locked').waitFor();
  await waitFor(async () => !(await reminder(page).locator('.reminder-body').isVisible()), 'the dialog to close');
  assert.equal((await taskById(server, second.id)).status, 0);
});

const newNote = (page) => page.locator('.new-note-dialog');

async function openNewNote(app, how) {
  const { page, server } = app;
  if (how === 'sidebar') await page.locator('.sidebar-new-note').click();
  else if (how === 'keys') await page.keyboard.press('Control+n');
  else await server.fakeEvent('tray:new-note', null);
  await newNote(page).locator('.new-note-modes').waitFor();
}

async function dialogClosed(page) {
  await waitFor(async () => !(await newNote(page).locator('.new-note-modes').isVisible()), 'the new-note dialog to close');
}

appTest('the blank form creates a note in no folder, and the backend\'s refusal keeps the dialog open', async (app) => {
  const { page } = app;
  await app.open('/');
  await openNewNote(app, 'sidebar');
  assert.equal(await newNote(page).locator('.ant-modal-title').textContent(), '新建笔记');
  assert.deepEqual(await newNote(page).locator('.ant-segmented-item-label').allTextContents(), ['空白笔记', '从模板', '导入文件']);
  const title = newNote(page).getByPlaceholder('输入笔记标题');
  await waitFor(() => title.evaluate((el) => el === document.activeElement), 'the focused title');

  // Nothing typed: the form's own check, no call.
  await newNote(page).getByRole('button', { name: '确定' }).click();
  await newNote(page).getByText('请输入标题').waitFor();
  assert.equal(app.callsOf('create_note').length, 0);

  // Blanks pass the form but not the backend.
  await title.fill('   ');
  await newNote(page).getByRole('button', { name: '确定' }).click();
  await app.message('笔记标题不能为空').waitFor();
  assert.deepEqual(app.callsOf('create_note')[0].args, { input: { title: '   ', content: '', folder_id: null } });
  assert.equal(await title.inputValue(), '   ');
  assert.ok(await newNote(page).locator('.new-note-modes').isVisible(), 'the dialog stays open');

  await title.fill('周报');
  await newNote(page).getByPlaceholder('输入笔记内容（可选）').fill('本周完成了三件事');
  await settled(page);
  await saveScreenshot(page, 'new-note-blank');
  await title.press('Enter');
  await app.message('创建成功').waitFor();
  const created = app.callsOf('create_note').at(-1);
  assert.deepEqual(created.args, { input: { title: '周报', content: '本周完成了三件事', folder_id: null } });
  await dialogClosed(page);
  await waitFor(() => /^\/notes\/\d+$/.test(app.route()), 'the new note');
  const note = await app.server.ipc('get_note', { id: Number(app.route().split('/').pop()) });
  assert.equal(note.title, '周报');
  assert.equal(note.folder_id, null);
});

async function removeTemplates(server) {
  for (const t of await server.ipc('list_templates')) await server.ipc('delete_template', { id: t.id });
}

appTest('a template card creates its note; every opening starts with the blank form', async (app) => {
  const { page, server } = app;
  await removeTemplates(server);
  await server.ipc('create_template', { input: { name: '会议纪要', description: '议题、结论、待办', content: '<h2>议题</h2><p></p>' } });
  await server.ipc('create_template', { input: { name: '读书笔记', description: '', content: '# 书名\n' } });
  await app.open('/');
  await openNewNote(app, 'keys');
  await app.waitForCall('list_templates');
  await newNote(page).getByText('从模板').click();
  const cards = newNote(page).locator('.template-card');
  await waitFor(async () => (await cards.count()) === 2, 'two template cards');
  assert.deepEqual(await cards.locator('.template-card-name').allTextContents(), ['会议纪要', '读书笔记']);
  assert.deepEqual(await cards.locator('.template-card-description').allTextContents(), ['议题、结论、待办', '无描述']);
  assert.equal(await newNote(page).locator('.ant-modal-footer').count(), 0, 'no footer outside the blank form');
  await settled(page);
  await saveScreenshot(page, 'new-note-templates');

  await cards.filter({ hasText: '会议纪要' }).click();
  await app.message('从模板创建成功').waitFor();
  assert.deepEqual(app.callsOf('create_note').at(-1).args, {
    input: { title: '会议纪要', content: '<h2>议题</h2><p></p>', folder_id: null },
  });
  await dialogClosed(page);
  await waitFor(() => /^\/notes\/\d+$/.test(app.route()), 'the new note');

  // Reopened from the tray: blank mode, an empty title, the templates loaded again.
  const since = app.calls.length;
  await openNewNote(app, 'tray');
  await app.waitForCall('list_templates', since);
  assert.equal(await newNote(page).locator('.ant-segmented-item-selected').textContent(), '空白笔记');
  assert.equal(await newNote(page).getByPlaceholder('输入笔记标题').inputValue(), '');
  assert.ok(await newNote(page).getByRole('button', { name: '确定' }).isVisible());

  // The import cards.
  await newNote(page).getByText('导入文件').click();
  const imports = newNote(page).locator('.import-card');
  assert.deepEqual(await imports.locator('.import-card-title').allTextContents(), ['导入 Markdown', '导入 PDF', '导入 Word']);
  assert.deepEqual(await imports.locator('.import-card-description').allTextContents(), [
    '.md / .markdown，每个文件创建一篇笔记',
    '抽取正文 + 保留原文件，每个 PDF 一篇笔记',
    '.docx 直接转换；.doc 需装 Office / WPS',
  ]);
  assert.deepEqual(await imports.locator('svg text').allTextContents(), ['M↓', 'PDF', 'W']);
  await settled(page);
  await saveScreenshot(page, 'new-note-import');
  await newNote(page).locator('.ant-modal-close').click();
  await dialogClosed(page);
});

appTest('without templates, or when they cannot be loaded, the template mode is empty', async (app) => {
  const { page, server } = app;
  await removeTemplates(server);
  await app.open('/');
  await openNewNote(app, 'sidebar');
  await newNote(page).getByText('从模板').click();
  await newNote(page).getByText('暂无模板').waitFor();
  assert.equal(await newNote(page).getByRole('button', { name: '取消' }).count(), 0);
  await newNote(page).locator('.ant-modal-close').click();
  await dialogClosed(page);

  await page.route('**/__ipc/list_templates', (route) => route.fulfill({ json: { ok: false, error: '数据库错误: 磁盘已满' } }), { times: 1 });
  await openNewNote(app, 'sidebar');
  await app.message('加载模板失败: 数据库错误: 磁盘已满').waitFor();
  await newNote(page).getByText('从模板').click();
  await newNote(page).getByText('暂无模板').waitFor();
});
