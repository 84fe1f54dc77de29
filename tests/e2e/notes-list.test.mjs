import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { appTest, saveScreenshot, waitFor } from './harness.mjs';
import { settled } from './dialogs.mjs';

/** Creates notes through the backend, oldest first, and returns their ids in that order. */
async function seedNotes(server, notes) {
  const ids = [];
  for (const { title, content = '', folder_id = null } of notes) {
    ids.push((await server.ipc('create_note', { input: { title, content, folder_id } })).id);
  }
  return ids;
}

async function seedFolder(server, name) {
  await server.ipc('create_folder', { name });
  return (await server.ipc('list_folders')).find((f) => f.name === name).id;
}

const listQueries = (app, since = 0) => app.calls.slice(since).filter((c) => c.cmd === 'list_notes').map((c) => c.args.query);

const rowTitles = (page) => page.locator('.notes-table tbody tr.ant-table-row .notes-title-link').allTextContents();

appTest('the list pages through 25 notes in the table, the cards and the timeline', async (app) => {
  const { page, server } = app;
  const folder = await seedFolder(server, '工作');
  const notes = Array.from({ length: 25 }, (_, i) => ({
    title: `笔记 ${String(i + 1).padStart(2, '0')}`,
    content: i % 2 ? `<p>第 <b>${i + 1}</b> 篇的正文&amp;说明</p>` : '',
    folder_id: i < 3 ? folder : null,
  }));
  const ids = await seedNotes(server, notes);
  await server.ipc('toggle_pin', { id: ids[24] }); // pinned and newest anyway
  const daily = await server.ipc('get_or_create_daily', { date: '2026-01-05' });

  await app.open('/notes');
  await page.locator('.notes-table tbody tr.ant-table-row').nth(19).waitFor();
  assert.deepEqual(listQueries(app), [{ page: 1, page_size: 20 }], 'no keyword and no folder are sent');
  const firstPage = await rowTitles(page);
  assert.equal(firstPage.length, 20);
  await page.getByText('共 26 篇').waitFor();
  await saveScreenshot(page, 'notes-table');

  const before = app.calls.length;
  await page.locator('.ant-pagination-item-2').click();
  await waitFor(async () => (await rowTitles(page)).length === 6, 'page 2');
  assert.deepEqual(listQueries(app, before), [{ page: 2, page_size: 20 }]);
  const allTitles = [...firstPage, ...(await rowTitles(page))].sort();
  assert.deepEqual(allTitles, [daily.title, ...notes.map((n) => n.title)].sort(), 'the two pages hold every note once');

  // The cards show the loaded page without a new load; the pager moves between pages.
  const beforeCards = app.calls.length;
  await page.getByTitle('卡片').click();
  await page.locator('.note-card').first().waitFor();
  assert.equal(await page.locator('.note-card').count(), 6);
  assert.equal(await page.locator('.note-card-pager-text').textContent(), '2 / 2');
  assert.ok(await page.getByRole('button', { name: '下一页' }).isDisabled());
  assert.equal(listQueries(app, beforeCards).length, 0);
  await page.getByRole('button', { name: '上一页' }).click();
  await waitFor(async () => (await page.locator('.note-card').count()) === 20, 'page 1 of the cards');
  assert.equal(await page.locator('.note-card-pager-text').textContent(), '1 / 2');
  assert.ok(await page.getByRole('button', { name: '上一页' }).isDisabled());
  await saveScreenshot(page, 'notes-cards');

  // The timeline loads 50 a page, grouped by day.
  const beforeTimeline = app.calls.length;
  await page.getByTitle('时间线').click();
  await waitFor(async () => (await page.locator('.timeline-entry').count()) === 26, 'the whole timeline');
  assert.deepEqual(listQueries(app, beforeTimeline), [{ page: 1, page_size: 50 }]);
  const labels = await page.locator('.timeline-group-label').allTextContents();
  assert.deepEqual(labels, ['今天']);
  assert.equal(await page.locator('.timeline-group-count').first().textContent(), '26 篇');
  assert.match(await page.locator('.timeline-entry-time').first().textContent(), /^\d\d:\d\d$/);
  await saveScreenshot(page, 'notes-timeline');

  // Back to the cards: the 26 loaded notes are nine rows, of which only those near the view are drawn.
  await page.getByTitle('卡片').click();
  await page.locator('.note-card').first().waitFor();
  const firstDrawn = await page.locator('.note-card-title-text').allTextContents();
  assert.ok(firstDrawn.length < 26, `only the rows near the view are drawn (${firstDrawn.length})`);
  await page.locator('.note-card-scroll').evaluate((el) => (el.scrollTop = el.scrollHeight));
  await waitFor(async () => {
    const titles = await page.locator('.note-card-title-text').allTextContents();
    const topRows = firstDrawn.slice(0, 6);
    return titles.length < 26 && !titles.some((t) => topRows.includes(t)) && titles.some((t) => !firstDrawn.includes(t));
  }, 'the bottom rows drawn in place of the top ones');

  // Clicking a card opens its note.
  const card = page.locator('.note-card').last();
  const title = await card.locator('.note-card-title-text').textContent();
  await card.click();
  await waitFor(() => app.route() === `/notes/${title.startsWith('笔记') ? ids[Number(title.slice(3)) - 1] : daily.id}`, 'the editor of the note');
});

appTest('cards and table show markers, previews and word counts', async (app) => {
  const { page, server } = app;
  const [, pinned] = await seedNotes(server, [
    { title: '空白' },
    { title: '置顶', content: '<p>第 <b>二</b> 篇的正文&amp;说明</p><script>x()</script>' },
  ]);
  await server.ipc('toggle_pin', { id: pinned });
  await server.ipc('get_or_create_daily', { date: '2026-01-05' });
  await app.open('/notes');
  await waitFor(async () => (await rowTitles(page)).length === 3, 'three notes');
  assert.equal(await page.locator('.notes-table .note-marker-pin').count(), 1);
  assert.equal(await page.locator('.notes-table .note-marker-daily').textContent(), '日记');

  await page.getByTitle('卡片').click();
  const pinnedCard = page.locator('.note-card', { hasText: '置顶' });
  await pinnedCard.waitFor();
  assert.match(await pinnedCard.getAttribute('class'), /note-card-pinned/);
  assert.equal(await pinnedCard.locator('.note-card-preview').textContent(), '第 二 篇的正文&说明');
  assert.match(await pinnedCard.locator('.note-card-meta').textContent(), /^刚刚 · \d+ 字$/);
  const plainCard = page.locator('.note-card', { hasText: '空白' });
  assert.equal(await plainCard.locator('.note-card-preview').textContent(), '暂无内容');
  assert.equal(await plainCard.locator('.note-card-meta').textContent(), '刚刚', 'no word count at 0 words');
  // The card's buttons do not open it.
  await plainCard.getByRole('button', { name: '删除' }).click();
  await page.getByText('确认删除？').waitFor();
  assert.equal(app.route(), '/notes');
  await saveScreenshot(page, 'notes-cards-markers');
});

appTest('folder and keyword parameters filter the list; the search box sends its text as typed', async (app) => {
  const { page, server } = app;
  const work = await seedFolder(server, '工作');
  const home = await seedFolder(server, '生活');
  await seedNotes(server, [
    { title: '周报 一', folder_id: work },
    { title: '周报 二', folder_id: work },
    { title: '买菜', folder_id: home },
    { title: '周报 草稿' },
  ]);

  await app.open(`/notes?folder=${work}`);
  await waitFor(async () => (await rowTitles(page)).length === 2, 'the folder notes');
  assert.deepEqual(listQueries(app), [{ page: 1, page_size: 20, folder_id: work }]);

  // A keyword in the route fills the box and loads with it.
  let since = app.calls.length;
  await app.go(`/notes?keyword=${encodeURIComponent('周报')}`);
  await waitFor(async () => (await rowTitles(page)).length === 3, 'the keyword notes of every folder');
  assert.equal(await page.getByPlaceholder('搜索笔记标题...').inputValue(), '周报');
  assert.deepEqual(listQueries(app, since).at(-1), { page: 1, page_size: 20, keyword: '周报' });

  // Choosing another folder keeps the text in the box.
  await page.getByPlaceholder('搜索笔记标题...').fill(' 草稿');
  since = app.calls.length;
  await app.folderRow('生活').click();
  await waitFor(() => listQueries(app, since).length > 0, 'the folder load');
  assert.deepEqual(listQueries(app, since), [{ page: 1, page_size: 20, keyword: ' 草稿', folder_id: home }]);
  await page.getByText('No data').or(page.locator('.ant-empty')).first().waitFor();

  // The list again, searched by Enter and by the button; clearing alone does not reload.
  await page.getByPlaceholder('搜索笔记标题...').fill('');
  await app.go('/notes');
  await waitFor(async () => (await rowTitles(page)).length === 4, 'all notes');
  await page.getByPlaceholder('搜索笔记标题...').fill('周报 ');
  since = app.calls.length;
  await page.getByPlaceholder('搜索笔记标题...').press('Enter');
  await waitFor(async () => (await rowTitles(page)).length === 3, 'the title search');
  assert.deepEqual(listQueries(app, since), [{ page: 1, page_size: 20, keyword: '周报 ' }]);
  await page.locator('.notes-search .ant-input-clear-icon').click();
  // A load the clearing had started would come before the next search's.
  await page.getByPlaceholder('搜索笔记标题...').fill('没有这样的标题');
  await page.getByPlaceholder('搜索笔记标题...').press('Enter');
  await waitFor(() => listQueries(app, since).length >= 2, 'the next search');
  assert.deepEqual(listQueries(app, since).map((q) => q.keyword), ['周报 ', '没有这样的标题'], 'clearing the box alone sends nothing');
  await page.locator('.notes-search .ant-input-clear-icon').click();
  await page.getByRole('button', { name: '搜索', exact: true }).click();
  await waitFor(async () => (await rowTitles(page)).length === 4, 'all notes again');

  // The folder column links to its folder.
  await page.locator('.notes-table tbody').getByRole('link', { name: '生活' }).click();
  await waitFor(async () => (await rowTitles(page)).join() === '买菜', 'the linked folder');
  assert.equal(app.route(), `/notes?folder=${home}`);
  await saveScreenshot(page, 'notes-folder');
});

appTest('export writes the note where the save dialog says; delete moves it to the trash and closes its tab', async (app) => {
  const { page, server } = app;
  const [odd, keep] = await seedNotes(server, [
    { title: '/ :', content: '# 标题\n\n正文' },
    { title: '留下', content: '' },
  ]);
  await app.open(`/notes/${odd}`);
  await waitFor(async () => (await app.tabTitles()).length === 1, 'the note tab');
  await app.go(`/notes/${keep}`);
  await waitFor(async () => (await app.tabTitles()).length === 2, 'the second tab');
  await app.go('/notes');
  await waitFor(async () => (await rowTitles(page)).length === 2, 'both notes');

  // Cancelling the dialog does nothing.
  await page.locator('tr', { hasText: '/ :' }).getByRole('button', { name: '导出' }).click();
  await waitFor(async () => (await server.platformCalls()).some((c) => c.cmd === 'plugin:dialog|save'), 'the save dialog');
  const dialog = (await server.platformCalls()).find((c) => c.cmd === 'plugin:dialog|save');
  assert.deepEqual(dialog.args.options, { defaultPath: '_ _.md', filters: [{ name: 'Markdown', extensions: ['md'] }] });
  assert.equal(app.callsOf('export_single_note').length, 0);

  const target = path.join(server.root, 'exported.md');
  await server.fakeDialog('save', target);
  await page.locator('tr', { hasText: '/ :' }).getByRole('button', { name: '导出' }).click();
  await app.message('导出成功').waitFor();
  assert.match(await readFile(target, 'utf8'), /正文/);

  // A path the backend cannot write reports the failure with its prefix.
  await server.fakeDialog('save', server.root); // a folder, not a file
  await page.locator('tr', { hasText: '/ :' }).getByRole('button', { name: '导出' }).click();
  await app.message('导出失败: ').waitFor();

  await page.locator('tr', { hasText: '/ :' }).getByRole('button', { name: '删除' }).click();
  await page.getByText('确认删除此笔记？').waitFor();
  await page.locator('.ant-popconfirm').getByRole('button', { name: /确\s*定/ }).click();
  await app.message('删除成功').waitFor();
  await waitFor(async () => (await rowTitles(page)).join() === '留下', 'the list without the note');
  assert.deepEqual(await app.tabTitles(), ['留下']);
  assert.equal((await server.ipc('list_trash', {})).items[0].id, odd);
});

appTest('"全部移到回收站" names the number of notes it really moves, also under a filter', async (app) => {
  const { page, server } = app;
  const work = await seedFolder(server, '工作');
  const ids = await seedNotes(server, [
    { title: '甲', folder_id: work },
    { title: '乙', folder_id: work },
    { title: '丙' },
    { title: '丁' },
    { title: '戊' },
  ]);
  await app.open(`/notes/${ids[2]}`);
  await waitFor(async () => (await app.tabTitles()).length === 1, 'a tab');

  // Unfiltered: the page's total, without another load.
  await app.go('/notes');
  await waitFor(async () => (await rowTitles(page)).length === 5, 'all notes');
  let since = app.calls.length;
  await page.getByRole('button', { name: '全部移到回收站' }).click();
  await page.getByText('将全部 5 篇笔记移到回收站，可在回收站中恢复或彻底删除。').waitFor();
  assert.equal(listQueries(app, since).length, 0);
  await page.getByRole('button', { name: '取消' }).click();
  await page.locator('.ant-modal-confirm').waitFor({ state: 'detached' });

  // In a folder of two notes, the confirmation still names all five.
  await app.folderRow('工作').click();
  await waitFor(async () => (await rowTitles(page)).length === 2, 'the folder notes');
  since = app.calls.length;
  await page.getByRole('button', { name: '全部移到回收站' }).click();
  await page.getByText('将全部 5 篇笔记移到回收站，可在回收站中恢复或彻底删除。').waitFor();
  assert.deepEqual(listQueries(app, since)[0], { page: 1, page_size: 1 }, 'the unfiltered count');
  await settled(page);
  await saveScreenshot(page, 'notes-trash-all');
  await page.getByRole('button', { name: '确认移入回收站' }).click();
  await app.message('已将 5 篇笔记移到回收站').waitFor();
  assert.equal(await page.locator('.tab-bar').count(), 0, 'every tab closed');
  await page.getByRole('button', { name: '全部移到回收站' }).waitFor({ state: 'detached' });
  assert.equal((await server.ipc('list_trash', {})).total, 5);

  // A title search counts the same way.
  await seedNotes(server, [{ title: '新甲' }, { title: '新乙' }, { title: '其他' }]);
  await app.go('/notes');
  await page.getByPlaceholder('搜索笔记标题...').fill('新');
  await page.getByRole('button', { name: '搜索', exact: true }).click();
  await waitFor(async () => (await rowTitles(page)).length === 2, 'the title search');
  await page.getByRole('button', { name: '全部移到回收站' }).click();
  await page.getByText('将全部 3 篇笔记移到回收站，可在回收站中恢复或彻底删除。').waitFor();
});

appTest('without notes the cards and the timeline show the empty state and no trash button', async (app) => {
  const { page } = app;
  await app.open('/notes');
  await app.waitForCall('list_notes');
  await page.getByTitle('卡片').click();
  await page.getByText('暂无笔记').waitFor();
  assert.equal(await page.getByRole('button', { name: '全部移到回收站' }).count(), 0);
  await page.getByTitle('时间线').click();
  await page.getByRole('button', { name: '创建第一篇笔记' }).waitFor();
  await saveScreenshot(page, 'notes-empty');
});
