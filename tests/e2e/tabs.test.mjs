import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { appTest, waitFor, waitForNoteTitle } from './harness.mjs';

async function seedNotes(server, titles) {
  const ids = [];
  for (const title of titles) ids.push((await server.ipc('create_note', { input: { title, content: '' } })).id);
  return ids;
}

/** Opens each note in the editor, in order, waiting until it is shown with its tab active. */
async function openNotes(app, ids, titles) {
  for (const [i, id] of ids.entries()) {
    await app.go(`/notes/${id}`);
    await waitForNoteTitle(app.page, titles[i]);
    await waitFor(async () => (await app.activeTabTitle()) === titles[i], `the tab of ${titles[i]}`);
  }
}

appTest('tabs open in order, keep their place when a note is opened again, and show its file type', async (app) => {
  const { page, server } = app;
  const titles = ['一', '二', '三'];
  const ids = await seedNotes(server, titles);
  const file = await server.userFile('导入.md', '# 导入\n');
  await app.open('/');
  assert.equal(await page.locator('.tab-bar').count(), 0, 'no tab bar without tabs');

  await openNotes(app, ids, titles);
  assert.deepEqual(await app.tabTitles(), titles);
  await openNotes(app, [ids[0]], ['一']);
  assert.deepEqual(await app.tabTitles(), titles);

  await server.fakeEvent('open-md-file', file);
  await waitFor(async () => (await app.activeTabTitle()) === '导入', 'the imported note tab');
  assert.deepEqual(await app.tabTitles(), [...titles, '导入']);
  assert.equal(await page.locator('.note-tab-active text').textContent(), 'M↓');
  assert.equal(await page.locator('.note-tab').first().locator('text').textContent(), 'T');

  // Clicking a tab opens its note.
  await page.locator('.note-tab', { hasText: '二' }).click();
  await waitFor(() => app.route() === `/notes/${ids[1]}`, 'the second note');
  await waitFor(async () => (await app.activeTabTitle()) === '二', 'the second tab active');
});

appTest('Ctrl+W closes the active tab and opens the one that took its place; Ctrl+Shift+W does not', async (app) => {
  const { page, server } = app;
  const titles = ['一', '二', '三', '四', '五'];
  const ids = await seedNotes(server, titles);
  await app.open('/');
  await openNotes(app, [...ids, ids[2]], [...titles, '三']);

  await page.keyboard.press('Control+Shift+W');
  assert.deepEqual(await app.tabTitles(), titles);

  // The active tab in the middle gives way to the one on its right.
  await page.keyboard.press('Control+w');
  await waitFor(() => app.route() === `/notes/${ids[3]}`, 'the fourth note');
  await waitFor(async () => (await app.activeTabTitle()) === '四', 'the fourth tab active');
  assert.deepEqual(await app.tabTitles(), ['一', '二', '四', '五']);

  // The last tab of the row gives way to the one before it.
  await openNotes(app, [ids[4]], ['五']);
  await page.keyboard.press('Control+w');
  await waitFor(() => app.route() === `/notes/${ids[3]}`, 'back to the fourth note');
  assert.deepEqual(await app.tabTitles(), ['一', '二', '四']);
});

appTest('closing a tab that is not active, or while another page is shown, does not navigate', async (app) => {
  const { page, server } = app;
  const titles = ['甲', '乙', '丙'];
  const ids = await seedNotes(server, titles);
  await app.open('/');
  await openNotes(app, ids, titles);

  await page.locator('.note-tab', { hasText: '甲' }).locator('.note-tab-close').click();
  await waitFor(async () => isDeepStrictEqual(await app.tabTitles(), ['乙', '丙']), 'the first tab closed');
  assert.equal(app.route(), `/notes/${ids[2]}`);

  await app.go('/tags');
  await waitFor(() => app.route() === '/tags', 'the tags page');
  // The router keeps the previous page (and location) on screen until the new page's code
  // has loaded, so wait for the tags page itself.
  await page.locator('section[aria-label="标签"]').waitFor();
  await page.locator('.note-tab', { hasText: '丙' }).click({ button: 'middle' });
  await waitFor(async () => isDeepStrictEqual(await app.tabTitles(), ['乙']), 'the active tab closed');
  assert.equal(app.route(), '/tags');
  assert.equal(await app.activeTabTitle(), '乙');
});

appTest('closing the last open tab goes to the notes list, and the context menu closes the others', async (app) => {
  const { page, server } = app;
  const titles = ['春', '夏', '秋'];
  const ids = await seedNotes(server, titles);
  await app.open('/');
  await openNotes(app, ids, titles);

  await page.locator('.note-tab', { hasText: '夏' }).click({ button: 'right' });
  await page.getByRole('menuitem', { name: '关闭其他' }).click();
  await waitFor(async () => isDeepStrictEqual(await app.tabTitles(), ['夏']), 'only the second tab left');

  await page.locator('.note-tab', { hasText: '夏' }).click({ button: 'right' });
  for (const name of ['关闭其他', '关闭右侧']) {
    const item = page.getByRole('menuitem', { name });
    assert.equal(await item.getAttribute('aria-disabled'), 'true', `${name} is disabled for a lone tab`);
  }
  await page.keyboard.press('Escape');

  await openNotes(app, [ids[1]], ['夏']);
  await page.keyboard.press('Control+w');
  await waitFor(() => app.route() === '/notes', 'the notes list');
  assert.equal(await page.locator('.tab-bar').count(), 0);
});
