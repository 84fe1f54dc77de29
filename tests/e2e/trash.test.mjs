import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { appTest, saveScreenshot, waitFor } from './harness.mjs';
import { settled } from './dialogs.mjs';

async function seedTrashed(server, titles) {
  const ids = [];
  for (const title of titles) {
    const { id } = await server.ipc('create_note', { input: { title, content: '' } });
    await server.ipc('delete_note', { id });
    ids.push(id);
  }
  return ids;
}

/** Opens each note in the editor so that it gets a tab (notes in the trash open too). */
async function openTabs(app, ids) {
  for (const [i, id] of ids.entries()) {
    await app.go(`/notes/${id}`);
    await waitFor(async () => (await app.tabTitles()).length === i + 1, `tab ${i + 1}`);
  }
}

const trashTitles = (page) => page.locator('.trash-table tbody tr.ant-table-row td:first-child').allTextContents();

appTest('restore brings a note back; a permanent delete closes its tab', async (app) => {
  const { page, server } = app;
  const [a, b, c] = await seedTrashed(server, ['甲', '乙', '丙']);
  await app.open('/');
  await openTabs(app, [a, b]);
  await app.go('/trash');
  await waitFor(async () => (await trashTitles(page)).length === 3, 'three trashed notes');
  await page.getByText('共 3 篇').waitFor();
  assert.deepEqual(app.callsOf('list_trash').map((x) => x.args), [{ page: 1, pageSize: 20 }]);
  await saveScreenshot(page, 'trash');

  await page.locator('tr', { hasText: '丙' }).getByRole('button', { name: '恢复' }).click();
  await app.message('恢复成功').waitFor();
  await waitFor(async () => (await trashTitles(page)).length === 2, 'two left');
  assert.deepEqual((await server.ipc('list_notes', { query: {} })).items.map((n) => n.id), [c]);

  await page.locator('tr', { hasText: '甲' }).getByRole('button', { name: '永久删除' }).click();
  await page.getByText('此操作不可恢复').waitFor();
  await page.locator('.ant-popconfirm').getByRole('button', { name: /确\s*定/ }).click();
  await app.message('已永久删除').waitFor();
  await waitFor(async () => isDeepStrictEqual(await app.tabTitles(), ['乙']), 'the purged note tab closed');
  await waitFor(async () => isDeepStrictEqual(await trashTitles(page), ['乙']), 'one left');
  await assert.rejects(server.ipc('get_note', { id: a }));
});

appTest('emptying the trash on page 2 closes only the tabs of that page and shows page 1', async (app) => {
  const { page, server } = app;
  await seedTrashed(server, Array.from({ length: 25 }, (_, i) => `废弃 ${i + 1}`));
  const firstPage = (await server.ipc('list_trash', { page: 1, pageSize: 20 })).items.map((n) => n.id);
  const secondPage = (await server.ipc('list_trash', { page: 2, pageSize: 20 })).items.map((n) => n.id);
  const live = (await server.ipc('create_note', { input: { title: '留着', content: '' } })).id;
  await app.open('/');
  await openTabs(app, [firstPage[0], secondPage[0], live, secondPage[1]]);
  const titleOf = async (id) => (await server.ipc('get_note', { id })).title;
  const keptTitles = [await titleOf(firstPage[0]), '留着'];

  await app.go('/trash');
  await page.locator('.ant-pagination-item-2').click();
  await waitFor(async () => (await trashTitles(page)).length === 5, 'page 2');

  await page.getByRole('button', { name: '清空回收站' }).click();
  await page.getByText('此操作将永久删除回收站中的所有笔记，且不可恢复。确定继续？').waitFor();
  await settled(page);
  await saveScreenshot(page, 'trash-empty-confirm');
  await page.getByRole('button', { name: '确认清空' }).click();
  await app.message('已清空 25 篇笔记').waitFor();
  await waitFor(async () => isDeepStrictEqual(await app.tabTitles(), keptTitles), 'only the page-2 tabs closed');
  await page.getByText('回收站为空').waitFor();
  assert.equal(await page.getByRole('button', { name: '清空回收站' }).count(), 0);
  assert.deepEqual(app.callsOf('list_trash').at(-1).args, { page: 1, pageSize: 20 });
  await saveScreenshot(page, 'trash-emptied');
});

appTest('declining the empty confirmation sends nothing', async (app) => {
  const { page, server } = app;
  await seedTrashed(server, ['一']);
  await app.open('/trash');
  await page.getByRole('button', { name: '清空回收站' }).click();
  await page.getByRole('button', { name: /取\s*消/ }).click();
  await page.locator('.ant-modal-confirm').waitFor({ state: 'detached' });
  assert.equal(app.callsOf('empty_trash').length, 0);
  assert.equal((await server.ipc('list_trash', {})).total, 1);
});
