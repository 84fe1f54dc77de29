import assert from 'node:assert/strict';
import { appTest, eventually, saveScreenshot, waitFor } from './harness.mjs';

/** The local calendar date `days` from today, as the page counts it. */
function localDate(days = 0) {
  const d = new Date();
  d.setDate(d.getDate() + days);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

/** A day of the current month, "YYYY-MM-DD". */
function monthDay(day) {
  return `${localDate().slice(0, 8)}${String(day).padStart(2, '0')}`;
}

// create_task answers the new task's id.
const task = async (server, input) => ({ id: await server.ipc('create_task', { input }) });

function row(page, title) {
  return page.locator('.task-row').filter({ has: page.locator('.task-title', { hasText: new RegExp(`^${title}$`) }) });
}

appTest('tasks: the list groups open tasks by due day and filters done ones', async (app) => {
  const { page, server } = app;
  await task(server, { title: '明天交报告', priority: 1, due_date: localDate(1) });
  await task(server, { title: '早上的会', priority: 0, due_date: `${localDate()} 00:05:00` });
  await task(server, { title: '上周的账单', priority: 0, due_date: localDate(-3), important: true });
  await task(server, { title: '读一本书', priority: 2 });
  await task(server, { title: '下个月体检', priority: 1, due_date: `${localDate(9)} 14:30:00`, description: '空腹\n带上医保卡' });
  const done = await task(server, { title: '已交的税', priority: 1, due_date: localDate(-2) });
  await server.ipc('toggle_task_status', { id: done.id });

  await app.open('/tasks');
  await page.locator('.task-group').first().waitFor();
  assert.deepEqual(await page.locator('.task-group-title').allTextContents(), ['逾期 · 1', '今天 · 1', '即将到期 · 2', '无截止 · 1']);
  assert.equal(await page.locator('.tasks-summary').textContent(), '5 条未完成 · 2 条紧急');
  const due = async (title) => row(page, title).locator('.task-due').textContent();
  // A timed task due earlier today stays under today.
  assert.equal(await due('早上的会'), '今天 00:05');
  assert.equal(await due('上周的账单'), '逾期 3 天');
  assert.equal(await due('明天交报告'), '明天');
  assert.equal(await due('下个月体检'), `${localDate(9)}（9 天后） 14:30`);
  assert.equal(await row(page, '上周的账单').locator('.ant-tag', { hasText: '重要' }).count(), 1);
  assert.deepEqual(app.callsOf('list_tasks').at(-1).args, { query: { status: 0 } });
  await saveScreenshot(page, 'tasks-list');

  // Done tasks: their own group, still labelled overdue.
  await page.locator('.tasks-controls .ant-segmented-item', { hasText: '已完成' }).click();
  await page.locator('.task-group-title', { hasText: '已完成 · 1' }).waitFor();
  assert.equal(await due('已交的税'), '逾期 2 天');
  assert.deepEqual(app.callsOf('list_tasks').at(-1).args, { query: { status: 1 } });
  await page.locator('.tasks-controls .ant-segmented-item', { hasText: '全部' }).click();
  await page.locator('.task-group-title', { hasText: '已完成 · 1' }).waitFor();
  await waitFor(async () => (await page.locator('.task-group').count()) === 5, 'all five groups');
  assert.deepEqual(app.callsOf('list_tasks').at(-1).args, { query: {} });

  // Every keystroke searches; a blank search sends no keyword.
  await page.locator('.tasks-search input').fill(' 账单 ');
  await waitFor(() => app.callsOf('list_tasks').at(-1).args.query.keyword === '账单', 'the trimmed keyword');
  await waitFor(async () => (await page.locator('.task-row').count()) === 1, 'one matching task');

  // Toggle and delete, with the confirmation.
  await page.locator('.tasks-search input').fill('');
  await page.locator('.tasks-controls .ant-segmented-item', { hasText: '进行中' }).click();
  await row(page, '读一本书').locator('.task-toggle').click();
  await waitFor(async () => (await row(page, '读一本书').count()) === 0, 'the done task to leave the open list');
  await row(page, '明天交报告').hover();
  await row(page, '明天交报告').getByRole('button', { name: '删除' }).click();
  await page.locator('.ant-popconfirm').getByRole('button', { name: '删除' }).click();
  await app.message('已删除').waitFor();
  assert.equal((await server.ipc('list_tasks', { query: {} })).some((t) => t.title === '明天交报告'), false);
});

appTest('tasks: dragging a card to another column changes its urgency, its own column sends nothing', async (app) => {
  const { page, server } = app;
  const moved = await task(server, { title: '修好打印机', priority: 1, due_date: `${localDate(2)} 10:15:00` });
  await task(server, { title: '订机票', priority: 1 });
  await app.open('/tasks');
  await page.locator('.tasks-controls .ant-segmented-item', { hasText: '看板' }).click();
  const card = page.locator('.task-card', { hasText: '修好打印机' });
  await card.waitFor();
  assert.equal(await card.locator('.task-card-due').textContent(), `${localDate(2)} 10:15`);
  assert.equal(await page.locator('.task-column[data-priority="0"] .task-column-empty').textContent(), '拖任务到此，或点 + 新建');

  // Its own column sends nothing: the first call after both drops is the second one's.
  const before = app.calls.length;
  await card.dragTo(page.locator('.task-column[data-priority="1"]'));
  await card.dragTo(page.locator('.task-column[data-priority="0"]'));
  const call = await app.waitForCall('update_task', before);
  assert.deepEqual(call.args, { id: moved.id, input: { priority: 0 } });
  await page.locator('.task-column[data-priority="0"] .task-card', { hasText: '修好打印机' }).waitFor();
  assert.equal(await page.locator('.tasks-summary').textContent(), '2 条未完成 · 1 条紧急');
  await saveScreenshot(page, 'tasks-board');

  // The column's "+" opens the create dialog with its urgency.
  await page.getByRole('button', { name: '新建不急任务' }).click();
  const dialog = page.locator('.task-dialog');
  await dialog.locator('.ant-segmented-item-selected', { hasText: '不急' }).waitFor();
});

appTest('tasks: the calendar moves tasks between days keeping their time, clears dates and creates on a day', async (app) => {
  const { page, server } = app;
  const timed = await task(server, { title: '牙医', priority: 0, due_date: `${monthDay(4)} 14:30:00` });
  const whole = await task(server, { title: '交房租', priority: 1, due_date: monthDay(5) });
  await task(server, { title: '整理书架', priority: 2 });
  for (let i = 1; i <= 6; i++) await task(server, { title: `第${i}件事`, priority: 1, due_date: monthDay(20) });
  // Tall enough for the six weeks and the tray: a drag does not scroll the page on its way.
  await page.setViewportSize({ width: 1200, height: 1300 });
  await app.open('/tasks');
  await page.locator('.tasks-controls .ant-segmented-item', { hasText: '日历' }).click();
  await page.locator('.task-calendar-grid').waitFor();
  assert.equal(await page.locator('.task-day').count(), 42);
  const cell = (day) => page.locator(`.task-day[data-day="${monthDay(day)}"]`);
  const chip = (title) => page.locator('.task-chip', { hasText: title });
  assert.equal(await cell(20).locator('.task-chip').count(), 4);
  assert.equal(await cell(20).locator('.task-day-more').textContent(), '+2 更多');
  assert.equal(await page.locator('.task-tray-title').textContent(), '未安排日期 · 1');
  await saveScreenshot(page, 'tasks-calendar');

  // Its own day: nothing (the first call after both drops is the second one's). Another day: the
  // timed task keeps 14:30, the whole-day one stays bare.
  let since = app.calls.length;
  await chip('牙医').dragTo(cell(4));
  await chip('牙医').dragTo(cell(7));
  assert.deepEqual((await app.waitForCall('update_task', since)).args, { id: timed.id, input: { due_date: `${monthDay(7)} 14:30:00` } });
  await cell(7).locator('.task-chip', { hasText: '牙医' }).waitFor();
  since = app.calls.length;
  await chip('交房租').dragTo(cell(7));
  assert.deepEqual((await app.waitForCall('update_task', since)).args, { id: whole.id, input: { due_date: monthDay(7) } });
  await cell(7).locator('.task-chip', { hasText: '交房租' }).waitFor();

  // The tray clears a date; a task without one dropped there sends nothing.
  since = app.calls.length;
  await chip('交房租').dragTo(page.locator('.task-tray'));
  assert.deepEqual((await app.waitForCall('update_task', since)).args, { id: whole.id, input: { clear_due_date: true } });
  await page.locator('.task-tray-title', { hasText: '未安排日期 · 2' }).waitFor();
  const count = app.callsOf('update_task').length;
  await chip('整理书架').dragTo(page.locator('.task-tray'));

  // Double-clicking a day opens the create dialog with that day as a whole-day date.
  await cell(12).dblclick({ position: { x: 40, y: 70 } });
  const dialog = page.locator('.task-dialog');
  await dialog.locator('input[placeholder="做什么？"]').fill('周中的事');
  await eventually(() => dialog.locator('input[placeholder="选择日期"]').inputValue(), monthDay(12), 'the day clicked');
  since = app.calls.length;
  await dialog.locator('input[placeholder="做什么？"]').press('Enter');
  const created = await app.waitForCall('create_task', since);
  assert.equal(created.args.input.due_date, monthDay(12));
  await cell(12).locator('.task-chip', { hasText: '周中的事' }).waitFor();
  // The undated task dropped on the tray sent nothing before this later call.
  assert.equal(app.callsOf('update_task').length, count);
});

appTest('tasks: the dialog creates with links, keeps going, and an edit replaces dates, reminders and links', async (app) => {
  const { page, server } = app;
  const note = await server.ipc('create_note', { input: { title: '项目计划书', content: '' } });
  await server.ipc('create_note', { input: { title: '会议纪要', content: '' } });
  await server.ipc('set_config', { key: 'all_day_reminder_time', value: '08:30:00' });
  const folder = (await server.userFile('readme.txt', 'x')).replace(/\/readme\.txt$/, '');
  await app.open('/tasks');
  await page.getByRole('button', { name: '新建任务' }).click();
  const dialog = page.locator('.task-dialog');
  const title = dialog.locator('input[placeholder="做什么？"]');
  await title.waitFor();

  // An empty title is refused before anything is sent.
  await dialog.getByRole('button', { name: '保存' }).click();
  await app.message('请填写任务标题').waitFor();
  assert.equal(app.callsOf('create_task').length, 0);

  await title.fill('  写周报  ');
  await dialog.locator('.ant-segmented-item', { hasText: '紧急' }).click();
  await dialog.getByRole('button', { name: '明天' }).click();
  await dialog.locator('.task-remind-select').click();
  await page.locator('.ant-select-item-option', { hasText: '提前 15 分钟' }).click();
  await eventually(() => dialog.locator('.task-reminder-line').textContent(), '将于 明天 08:15 提醒 · 全天基准 08:30（可在设置中修改）', 'the reminder line');

  // A timed date: 09:00 by default; its reminder moment is the date less the minutes.
  await dialog.locator('.ant-checkbox-wrapper', { hasText: '全天' }).click();
  await eventually(() => dialog.locator('.task-reminder-line').textContent(), '将于 明天 08:45 提醒', 'the timed reminder line');

  // Links: a note (twice: refused the second time), a folder and an address.
  await dialog.getByRole('button', { name: '添加关联' }).click();
  await page.locator('.ant-dropdown-menu-item', { hasText: '笔记' }).click();
  // The picker takes the focus a moment after the menu hands it back; a user picks after that.
  await waitFor(() => page.evaluate(() => Boolean(document.activeElement?.closest('.note-picker'))), 'the picker to take the focus');
  await page.locator('.note-pick-title', { hasText: '项目计划书' }).click();
  await dialog.locator('.ant-tag', { hasText: '项目计划书' }).waitFor();
  await page.locator('.note-pick-title', { hasText: '项目计划书' }).click();
  await app.message('该笔记已关联').waitFor();
  await title.click();
  await waitFor(async () => (await dialog.locator('.note-picker').count()) === 0, 'the picker to close');
  await server.fakeDialog('open', folder);
  await dialog.getByRole('button', { name: '添加关联' }).click();
  await page.locator('.ant-dropdown-menu-item', { hasText: '本地目录' }).click();
  await dialog.locator('.ant-tag', { hasText: /^files$/ }).waitFor();
  await dialog.getByRole('button', { name: '添加关联' }).click();
  await page.locator('.ant-dropdown-menu-item', { hasText: '外部链接' }).click();
  await dialog.locator('input[placeholder="粘贴 URL 回车确认"]').fill('https://example.org/a');
  await dialog.locator('input[placeholder="粘贴 URL 回车确认"]').press('Enter');
  await dialog.locator('.ant-tag', { hasText: 'https://example.org/a' }).waitFor();
  await saveScreenshot(page, 'tasks-dialog');

  // Saved with "keep going": the dialog stays, emptied but for urgency, date and reminder.
  await dialog.locator('.ant-checkbox-wrapper', { hasText: '保存后继续新建下一条' }).click();
  let since = app.calls.length;
  await dialog.getByRole('button', { name: '保存' }).click();
  const created = (await app.waitForCall('create_task', since)).args.input;
  assert.deepEqual(created, {
    title: '写周报',
    description: null,
    priority: 0,
    important: false,
    due_date: `${localDate(1)} 09:00:00`,
    remind_before_minutes: 15,
    links: [
      { kind: 'note', target: String(note.id), label: '项目计划书' },
      { kind: 'path', target: folder, label: 'files' },
      { kind: 'url', target: 'https://example.org/a', label: 'https://example.org/a' },
    ],
  });
  await app.message('已创建').waitFor();
  assert.equal(await title.inputValue(), '');
  assert.equal(await dialog.locator('.ant-tag').count(), 0);
  assert.equal(await dialog.locator('.ant-segmented-item-selected').textContent(), '紧急');
  await dialog.locator('.task-reminder-line').waitFor();
  await dialog.getByRole('button', { name: '取消' }).click();

  // Editing: clearing the date and the reminder sends the clear flags; links are replaced.
  const stored = (await server.ipc('list_tasks', { query: {} })).find((t) => t.title === '写周报');
  await row(page, '写周报').hover();
  await row(page, '写周报').getByRole('button', { name: '编辑' }).click();
  const edit = page.locator('.task-dialog').filter({ hasText: '编辑任务' });
  assert.equal(await edit.locator('input[placeholder="做什么？"]').inputValue(), '写周报');
  assert.equal(await edit.locator('.ant-checkbox-wrapper', { hasText: '保存后继续新建下一条' }).locator('input').isDisabled(), true);
  await edit.locator('.ant-tag', { hasText: 'https://example.org/a' }).locator('.ant-tag-close-icon').click();
  await edit.getByRole('button', { name: '清空' }).click();
  await edit.locator('.task-remind-select').click({ force: true });
  since = app.calls.length;
  await edit.getByRole('button', { name: '保存' }).click();
  await app.message('已保存').waitFor();
  const update = app.calls.slice(since).find((c) => c.cmd === 'update_task');
  assert.deepEqual(update.args, {
    id: stored.id,
    input: { title: '写周报', description: null, priority: 0, important: false, clear_due_date: true, remind_before_minutes: 15, clear_remind_before_minutes: false },
  });
  const linkCalls = app.calls.slice(since).filter((c) => c.cmd === 'remove_task_link' || c.cmd === 'add_task_link');
  assert.deepEqual(linkCalls.map((c) => c.cmd), ['remove_task_link', 'remove_task_link', 'remove_task_link', 'add_task_link', 'add_task_link']);
  const after = (await server.ipc('list_tasks', { query: {} })).find((t) => t.id === stored.id);
  assert.equal(after.due_date, null);
  assert.deepEqual(after.links.map((l) => l.kind), ['note', 'path']);
  assert.equal(after.links.some((l) => stored.links.some((old) => old.id === l.id)), false);
});

appTest('tasks: a link opens its note in the page, its folder in the file manager and its address in the browser', async (app) => {
  const { page, server } = app;
  const note = await server.ipc('create_note', { input: { title: '项目计划书', content: '正文' } });
  const folder = (await server.userFile('readme.txt', 'x')).replace(/\/readme\.txt$/, '');
  await task(server, {
    title: '整理资料',
    priority: 1,
    links: [
      { kind: 'url', target: 'https://example.org/a?b=1', label: 'https://example.org/a?b=1' },
      { kind: 'url', target: 'example.org/plan', label: 'example.org/plan' },
      { kind: 'path', target: folder, label: 'files' },
      { kind: 'note', target: String(note.id), label: '项目计划书' },
    ],
  });
  await app.open('/tasks');
  const link = (text) => row(page, '整理资料').locator('.task-link-button', { hasText: text });
  const opened = async (count) =>
    waitFor(async () => {
      const calls = (await server.platformCalls()).filter((c) => c.cmd.startsWith('plugin:opener|'));
      return calls.length === count && calls;
    }, `${count} opener calls`);

  await link('https://example.org/a?b=1').click();
  await link('example.org/plan').click();
  await link('files').click();
  assert.deepEqual(await opened(3), [
    { cmd: 'plugin:opener|open_url', args: { url: 'https://example.org/a?b=1' } },
    { cmd: 'plugin:opener|open_url', args: { url: 'https://example.org/plan' } },
    { cmd: 'plugin:opener|open_path', args: { path: folder } },
  ]);
  assert.equal(await app.message('打开失败').count(), 0);

  await link('项目计划书').click();
  await waitFor(() => app.route() === `/notes/${note.id}`, 'the note opened');
});
