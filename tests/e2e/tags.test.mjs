import assert from 'node:assert/strict';
import { appTest, eventually, saveScreenshot, waitFor } from './harness.mjs';

const chip = (page, name) => page.locator('.tag-chip').filter({ has: page.locator('.tag-chip-name', { hasText: new RegExp(`^${name}$`) }) });
const dialog = (page) => page.locator('.ant-modal').filter({ has: page.getByPlaceholder('输入标签名称') });

appTest('a tag is created with a chosen colour, renamed and deleted', async (app) => {
  const { page } = app;
  await app.open('/tags');
  await page.getByText('还没有标签').waitFor();
  await page.getByRole('button', { name: '创建第一个标签' }).click();
  await dialog(page).getByText('新建标签').waitFor();

  // The name is required.
  await dialog(page).getByRole('button', { name: /确\s*定/ }).click();
  await dialog(page).getByText('请输入标签名称').waitFor();
  assert.equal(app.callsOf('create_tag').length, 0);

  await dialog(page).getByPlaceholder('输入标签名称').fill('阅读');
  assert.equal(await dialog(page).getByRole('radio', { checked: true }).getAttribute('aria-label'), '#1677ff');
  await dialog(page).getByRole('radio', { name: '#eb2f96' }).click();
  await saveScreenshot(page, 'tags-create');
  await dialog(page).getByRole('button', { name: /确\s*定/ }).click();
  await app.message('创建成功').waitFor();
  await chip(page, '阅读').waitFor();
  assert.deepEqual(app.callsOf('create_tag').map((c) => c.args), [{ name: '阅读', color: '#eb2f96' }]);
  assert.equal(await chip(page, '阅读').locator('.tag-chip-count').textContent(), '0');

  // A second create starts from an empty form and the default colour.
  await page.getByRole('button', { name: '新建标签' }).click();
  await eventually(() => dialog(page).getByPlaceholder('输入标签名称').inputValue(), '', 'an empty name');
  await eventually(() => dialog(page).getByRole('radio', { checked: true }).getAttribute('aria-label'), '#1677ff', 'the default colour');
  await dialog(page).getByPlaceholder('输入标签名称').fill('工作');
  await dialog(page).getByRole('button', { name: /确\s*定/ }).click();
  await chip(page, '工作').waitFor();

  // A duplicate name is refused by the backend and the dialog stays.
  await page.getByRole('button', { name: '新建标签' }).click();
  await dialog(page).getByPlaceholder('输入标签名称').fill('工作');
  await dialog(page).getByRole('button', { name: /确\s*定/ }).click();
  await waitFor(() => app.callsOf('create_tag').length === 3, 'the third create');
  await page.locator('.ant-message-error').waitFor();
  assert.ok(await dialog(page).isVisible());
  await dialog(page).getByRole('button', { name: /取\s*消/ }).click();

  // Rename from the notes card; the colour is not offered.
  await chip(page, '阅读').click();
  await page.getByText('标签「阅读」下的笔记').waitFor();
  await page.getByText('该标签下暂无笔记').waitFor();
  await page.getByRole('button', { name: '重命名' }).click();
  await dialog(page).getByText('重命名标签').waitFor();
  assert.equal(await dialog(page).getByPlaceholder('输入标签名称').inputValue(), '阅读');
  assert.equal(await dialog(page).getByRole('radiogroup').isVisible(), false);
  await dialog(page).getByPlaceholder('输入标签名称').fill('读书');
  await dialog(page).getByRole('button', { name: /确\s*定/ }).click();
  await app.message('重命名成功').waitFor();
  await chip(page, '读书').waitFor();
  await page.getByText('标签「读书」下的笔记').waitFor();

  // Deleting the selected tag clears the notes card.
  await page.locator('.tag-notes-card').getByRole('button', { name: /删\s*除/ }).click();
  await page.getByText('删除标签不会删除关联的笔记').waitFor();
  await page.locator('.ant-popconfirm').getByRole('button', { name: /确\s*定/ }).click();
  await app.message('删除成功').waitFor();
  await chip(page, '读书').waitFor({ state: 'detached' });
  assert.equal(await page.locator('.tag-notes-card').count(), 0);
  assert.deepEqual((await app.server.ipc('list_tags')).map((t) => t.name), ['工作']);
});

appTest('a tag lists the first 20 of its notes, newest first, and opens them', async (app) => {
  const { page, server } = app;
  const tag = await server.ipc('create_tag', { name: '项目', color: '#52c41a' });
  const other = await server.ipc('create_tag', { name: '杂项', color: '#fa8c16' });
  const ids = [];
  for (let i = 1; i <= 25; i++) {
    const note = await server.ipc('create_note', { input: { title: `项目笔记 ${i}`, content: i === 1 ? '<p>第一篇 <b>正文</b></p>' : '' } });
    await server.ipc('add_tag_to_note', { noteId: note.id, tagId: tag.id });
    ids.push(note.id);
  }
  await app.open('/tags');
  await chip(page, '项目').waitFor();
  assert.equal(await chip(page, '项目').locator('.tag-chip-count').textContent(), '25');
  await chip(page, '项目').click();
  await waitFor(async () => (await page.locator('.tag-note').count()) === 20, 'twenty notes');
  assert.deepEqual(app.callsOf('list_notes_by_tag').map((c) => c.args), [{ tagId: tag.id, page: 1, pageSize: 20 }]);
  assert.match(await chip(page, '项目').getAttribute('class'), /ant-tag-processing/);
  await saveScreenshot(page, 'tags-notes');

  // Deleting another tag keeps the selection.
  await server.ipc('update_note', { id: ids[0], input: { title: '项目笔记 1', content: '<p>第一篇 <b>正文</b></p>' } });
  await chip(page, '项目').click();
  await page.locator('.tag-note').first().locator('.tag-note-preview').waitFor();
  assert.equal(await page.locator('.tag-note').first().locator('.tag-note-preview').textContent(), '第一篇 正文');
  assert.equal(await page.locator('.tag-note').first().locator('.tag-note-time').textContent(), '刚刚');
  await server.ipc('delete_tag', { id: other.id });
  await page.locator('.tag-note').first().click();
  await waitFor(() => app.route() === `/notes/${ids[0]}`, 'the note opened');
});
