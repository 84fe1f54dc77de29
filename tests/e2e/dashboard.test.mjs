import assert from 'node:assert/strict';
import { settled } from './dialogs.mjs';
import { appTest, saveScreenshot, waitFor } from './harness.mjs';

const counterValue = (page, title) =>
  page
    .locator('.home-counter')
    .filter({ has: page.locator('.home-counter-title', { hasText: new RegExp(`^${title}$`) }) })
    .locator('.home-counter-value');

async function counters(page) {
  const out = {};
  for (const title of ['笔记', '文件夹', '标签', '今日更新', '待办', '总字数']) {
    out[title] = (await counterValue(page, title).locator('span').first().textContent()).trim();
  }
  return out;
}

/** A library of known size: 2 folders, 3 tags, 9 notes (two pinned) and a pinned daily note. */
async function seedLibrary(server) {
  for (const name of ['工作', '生活']) await server.ipc('create_folder', { name });
  for (const name of ['读书', '想法', '待整理']) await server.ipc('create_tag', { name, color: null });
  const ids = [];
  for (let i = 1; i <= 9; i++) {
    const content = `<p>第 ${i} 篇&nbsp;的<b>正文</b></p><script>x()</script>\n${' w'.repeat(i)}`;
    ids.push((await server.ipc('create_note', { input: { title: `笔记 ${i}`, content } })).id);
  }
  const daily = await server.ipc('get_or_create_daily', { date: '2026-01-05' });
  // Time stamps have whole seconds: a second later, the two edited notes are surely the newest.
  await new Promise((resolve) => setTimeout(resolve, 1100));
  await server.ipc('update_note', { id: ids[2], input: { title: '笔记 3', content: '改过的第三篇' } });
  await server.ipc('update_note', { id: daily.id, input: { title: daily.title, content: '今天的日记' } });
  for (const id of [ids[2], daily.id]) await server.ipc('toggle_pin', { id });
  return { ids, daily };
}

async function seedTasks(server) {
  const create = (input) => server.ipc('create_task', { input });
  const urgent = await create({ title: '紧急的事', priority: 0 });
  await create({ title: '过期的事', due_date: '2020-01-01' });
  await create({ title: '普通的事' });
  const done = await create({ title: '做完的事' });
  await server.ipc('toggle_task_status', { id: done });
  return { urgent };
}

appTest('the dashboard counts the library, draws the trend and lists pinned and recent notes', async (app) => {
  const { page, server } = app;
  await seedLibrary(server);
  const { urgent } = await seedTasks(server);
  const stats = await server.ipc('get_dashboard_stats');
  const newest = (await server.ipc('list_notes', { query: { page: 1, page_size: 8 } })).items;
  const trend = await server.ipc('get_writing_trend', { days: 14 });
  await app.open('/');
  await page.locator('.home-recent .home-recent-row').first().waitFor();

  for (const cmd of ['list_notes', 'get_dashboard_stats', 'get_writing_trend']) assert.equal(app.callsOf(cmd).length, 1, cmd);
  assert.deepEqual(app.callsOf('list_notes')[0].args, { query: { page: 1, page_size: 8 } });
  assert.deepEqual(app.callsOf('get_writing_trend')[0].args, { days: 14 });

  assert.deepEqual(await counters(page), {
    笔记: '10',
    文件夹: '2',
    标签: '3',
    今日更新: '10',
    待办: '3',
    总字数: String(stats.total_words),
  });
  assert.ok(stats.total_words > 0);
  // One urgent task: a red badge, with its count in the tooltip.
  const badge = counterValue(page, '待办').locator('.home-urgent-badge');
  assert.equal(await badge.textContent(), '1');
  await badge.hover();
  await page.locator('.ant-tooltip', { hasText: '紧急 1 条' }).waitFor();

  // Every note was written today: one day, one full bar.
  assert.equal(trend.length, 1);
  const bars = page.locator('.home-trend-bar');
  assert.equal(await bars.count(), 1);
  assert.equal(await bars.first().getAttribute('data-date'), trend[0].date);
  await waitFor(async () => (await bars.first().evaluate((el) => el.getBoundingClientRect().height)) === 64, 'a 64 px bar');
  assert.equal(await bars.first().evaluate((el) => getComputedStyle(el).opacity), '0.7');
  assert.equal(await page.locator('.home-trend-label').textContent(), trend[0].date.slice(5));
  await bars.first().hover();
  await page.locator('.ant-tooltip', { hasText: `${trend[0].date}: ${trend[0].note_count} 篇, ${trend[0].word_count} 字` }).waitFor();

  // Pinned: those among the eight newest; recent: the first six others.
  const pinned = newest.filter((n) => n.is_pinned);
  const recent = newest.filter((n) => !n.is_pinned).slice(0, 6);
  assert.equal(pinned.length, 2);
  assert.deepEqual(await page.locator('.home-pinned-title').allTextContents(), pinned.map((n) => n.title));
  assert.deepEqual(await page.locator('.home-pinned .ant-tag').allTextContents(), ['日记']);
  assert.deepEqual(await page.locator('.home-recent-title').allTextContents(), recent.map((n) => n.title));
  // Each preview is the body's text without markup or script.
  const previews = recent.map((n) => `第 ${n.title.split(' ')[1]} 篇 的正文${' w'.repeat(Number(n.title.split(' ')[1]))}`);
  assert.deepEqual(await page.locator('.home-recent-row .home-note-preview').allTextContents(), previews);
  assert.deepEqual(new Set(await page.locator('.home-note-time').allTextContents()), new Set(['刚刚']));
  await page.mouse.move(0, 0);
  await settled(page);
  await saveScreenshot(page, 'dashboard');

  await page.locator('.home-pinned-title', { hasText: pinned[0].title }).click();
  await waitFor(() => app.route() === `/notes/${pinned[0].id}`, 'the pinned note');
  await page.locator('.note-tab', { hasText: pinned[0].title }).waitFor();

  // Shown again, the page loads again: the urgent task is done, so the overdue one shows.
  await server.ipc('toggle_task_status', { id: urgent });
  await app.go('/');
  await waitFor(async () => (await counterValue(page, '待办').locator('.home-overdue').count()) === 1, 'the overdue mark');
  assert.equal(await counterValue(page, '待办').locator('.home-overdue').textContent(), '逾期 1');
  assert.equal(await counterValue(page, '待办').locator('.home-urgent-badge').count(), 0);
  assert.equal(app.callsOf('get_dashboard_stats').length, 2);
});

appTest('the search box, the counters and the quick actions go where they say', async (app) => {
  const { page } = app;
  await app.open('/');
  const search = page.getByPlaceholder('搜索笔记...');
  await search.fill('   ');
  await search.press('Enter');
  assert.equal(app.route(), '/');
  await search.fill(' 周报 & 总结 ');
  await search.press('Enter');
  await waitFor(() => app.route() === `/search?q=${encodeURIComponent('周报 & 总结')}`, 'the search page');

  const cases = [
    { click: () => counterValue(page, '笔记').click(), route: '/notes' },
    { click: () => counterValue(page, '标签').click(), route: '/tags' },
    { click: () => counterValue(page, '今日更新').click(), route: '/notes' },
    { click: () => counterValue(page, '待办').click(), route: '/tasks' },
    { click: () => page.getByRole('button', { name: 'AI 问答' }).click(), route: '/ai' },
    { click: () => page.locator('.home-all-link').click(), route: '/notes' },
    { click: () => page.locator('.home-shortcut', { hasText: '知识图谱' }).click(), route: '/graph' },
    { click: () => page.locator('.home-shortcut', { hasText: '全文搜索' }).click(), route: '/search' },
    { click: () => page.locator('.home-shortcut', { hasText: '标签管理' }).click(), route: '/tags' },
  ];
  for (const c of cases) {
    await app.go('/');
    await page.locator('.home-recent .ant-empty').waitFor();
    await c.click();
    await waitFor(() => app.route() === c.route, c.route);
  }

  // Counters without a page stay put.
  await app.go('/');
  await page.locator('.home-recent .ant-empty').waitFor();
  await counterValue(page, '文件夹').click();
  await counterValue(page, '总字数').click();
  assert.equal(app.route(), '/');

  for (const open of [() => page.locator('.home-actions').getByRole('button', { name: '新建笔记' }).click(), () => page.getByRole('button', { name: '创建第一篇笔记' }).click()]) {
    await open();
    await page.locator('.new-note-dialog .new-note-modes').waitFor();
    await page.keyboard.press('Escape');
    await waitFor(async () => !(await page.locator('.new-note-dialog .new-note-modes').isVisible()), 'the dialog to close');
  }
});

appTest('"今日笔记" opens the daily note of the local date, wherever the machine is', async (app) => {
  const { page, server } = app;
  // A zone whose date differs from this machine's (the backend's) and from UTC's date right now.
  const dateIn = (timeZone) => new Intl.DateTimeFormat('en-CA', { timeZone, year: 'numeric', month: '2-digit', day: '2-digit' }).format(new Date());
  const machine = dateIn(Intl.DateTimeFormat().resolvedOptions().timeZone);
  const zone = ['Pacific/Kiritimati', 'Pacific/Pago_Pago'].find((z) => dateIn(z) !== machine && dateIn(z) !== dateIn('UTC'));
  assert.ok(zone, 'one of the two zones is on another day');
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setTimezoneOverride', { timezoneId: zone });

  await app.open('/');
  await page.getByRole('button', { name: '今日笔记' }).click();
  const call = await app.waitForCall('get_or_create_daily');
  assert.deepEqual(call.args, { date: dateIn(zone) });
  await waitFor(() => /^\/notes\/\d+$/.test(app.route()), 'the daily note');
  const note = await server.ipc('get_note', { id: Number(app.route().split('/').pop()) });
  assert.equal(note.daily_date, dateIn(zone));
});

appTest('an empty library, or a failed load, leaves the counters at 0 and the cards empty', async (app) => {
  const { page, server } = app;
  await app.open('/');
  await page.locator('.home-recent .ant-empty', { hasText: '还没有笔记' }).waitFor();
  assert.deepEqual(Object.values(await counters(page)), ['0', '0', '0', '0', '0', '0']);
  assert.equal(await page.locator('.home-trend').count(), 0);
  assert.equal(await page.locator('.home-pinned').count(), 0);
  assert.equal(await counterValue(page, '待办').locator('.home-urgent-badge, .home-overdue').count(), 0);
  await saveScreenshot(page, 'dashboard-empty');

  await server.ipc('create_note', { input: { title: '有内容', content: 'x' } });
  await page.route('**/__ipc/get_dashboard_stats', (route) => route.fulfill({ json: { ok: false, error: '数据库错误: x' } }), { times: 1 });
  await app.reload();
  await app.waitForCall('get_dashboard_stats');
  await app.waitForCall('list_notes');
  await page.locator('.home-recent .ant-empty', { hasText: '还没有笔记' }).waitFor();
  assert.equal(await counterValue(page, '笔记').locator('span').first().textContent(), '0');
  assert.equal(await page.locator('.home-trend').count(), 0);
  assert.equal(await page.locator('.ant-message-notice').count(), 0, 'no message');
});
