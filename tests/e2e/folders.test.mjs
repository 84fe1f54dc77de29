import assert from 'node:assert/strict';
import { appTest, eventually, waitFor } from './harness.mjs';

/** The backend's folder tree as nested [name, [children…]] pairs, for comparisons. */
async function treeShape(server) {
  const shape = (folders) => folders.map((f) => (f.children.length ? [f.name, shape(f.children)] : f.name));
  return shape(await server.ipc('list_folders'));
}

/** Creates folders through the backend: entries are names, or [name, [children…]]. */
async function seedFolders(server, entries, parentId) {
  const ids = {};
  for (const entry of entries) {
    const [name, children] = Array.isArray(entry) ? entry : [entry, []];
    await server.ipc('create_folder', parentId === undefined ? { name } : { name, parentId });
    const siblings = parentId === undefined ? await server.ipc('list_folders') : findById(await server.ipc('list_folders'), parentId).children;
    ids[name] = siblings.find((f) => f.name === name).id;
    Object.assign(ids, await seedFolders(server, children, ids[name]));
  }
  return ids;
}

function findById(folders, id) {
  for (const f of folders) {
    if (f.id === id) return f;
    const inner = findById(f.children, id);
    if (inner) return inner;
  }
  return undefined;
}

appTest('folders are created at the top level and under a folder with the exact arguments', async (app) => {
  const { page, server } = app;
  await app.open('/');
  await page.getByText('+ 新建文件夹').click();
  await page.getByPlaceholder('文件夹名称', { exact: true }).fill('  工作  ');
  await page.keyboard.press('Enter');
  await app.folderRow('工作').waitFor();
  const [work] = await server.ipc('list_folders');
  assert.deepEqual(app.callsOf('create_folder').map((c) => c.args), [{ name: '工作' }]);

  await app.folderRow('工作').click({ button: 'right' });
  await page.getByRole('menuitem', { name: '新建子文件夹' }).click();
  await page.getByPlaceholder('子文件夹名称').fill('周报');
  await page.keyboard.press('Enter');
  await app.folderRow('周报').waitFor();
  assert.deepEqual(app.callsOf('create_folder').map((c) => c.args), [{ name: '工作' }, { name: '周报', parentId: work.id }]);
  assert.deepEqual(await treeShape(server), [['工作', ['周报']]]);

  // Leaving the input commits as Enter does; a blank name commits nothing.
  await page.getByRole('button', { name: '新建文件夹' }).click();
  await page.getByPlaceholder('文件夹名称', { exact: true }).fill('生活');
  await page.locator('.sidebar-title').click();
  await app.folderRow('生活').waitFor();
  await page.getByRole('button', { name: '新建文件夹' }).click();
  await page.getByPlaceholder('文件夹名称', { exact: true }).fill('   ');
  await page.keyboard.press('Enter');
  await page.getByPlaceholder('文件夹名称', { exact: true }).waitFor({ state: 'detached' });
  assert.equal(app.callsOf('create_folder').length, 3);
});

appTest('a reload while every folder is folded unfolds them all; a new sub-folder only unfolds its parent', async (app) => {
  const { page, server } = app;
  await seedFolders(server, [['资料', ['论文']], ['项目', ['计划']]]);
  await app.open('/');
  const foldAll = async () => {
    for (const name of ['资料', '项目']) await app.folderRow(name).locator('.folder-caret').click();
    await app.folderRow('论文').waitFor({ state: 'detached' });
    await app.folderRow('计划').waitFor({ state: 'detached' });
  };

  await foldAll();
  await page.getByRole('button', { name: '新建文件夹' }).click();
  await page.getByPlaceholder('文件夹名称', { exact: true }).fill('归档');
  await page.keyboard.press('Enter');
  await app.folderRow('归档').waitFor();
  await app.folderRow('论文').waitFor();
  await app.folderRow('计划').waitFor();

  await foldAll();
  await app.folderRow('资料').click({ button: 'right' });
  await page.getByRole('menuitem', { name: '新建子文件夹' }).click();
  await page.getByPlaceholder('子文件夹名称').fill('综述');
  await page.keyboard.press('Enter');
  await app.folderRow('综述').waitFor();
  await app.folderRow('论文').waitFor();
  assert.equal(await app.folderRow('计划').count(), 0);
});

for (const way of ['double click', 'F2']) {
  appTest(`a folder is renamed by ${way}`, async (app) => {
    const { page, server } = app;
    const ids = await seedFolders(server, ['草稿']);
    await app.open('/');
    if (way === 'double click') {
      await app.folderRow('草稿').dblclick();
    } else {
      await app.folderRow('草稿').click();
      await waitFor(() => app.route() === `/notes?folder=${ids['草稿']}`, 'the folder notes route');
      await page.keyboard.press('F2');
    }
    const input = page.locator('.folder-name-input');
    assert.equal(await input.inputValue(), '草稿');
    // The old name is selected, so typing replaces it.
    await page.keyboard.type('定稿');
    await page.keyboard.press('Enter');
    await app.folderRow('定稿').waitFor();
    assert.deepEqual(app.callsOf('rename_folder').map((c) => c.args), [{ id: ids['草稿'], name: '定稿' }]);
    assert.deepEqual(await treeShape(server), ['定稿']);
  });
}

appTest('Escape, an unchanged name and a blank name leave a rename without a call', async (app) => {
  const { page, server } = app;
  await seedFolders(server, ['草稿']);
  await app.open('/');
  const endings = [
    { name: 'Escape, then leaving the input', act: async () => (await page.keyboard.type('改了'), await page.keyboard.press('Escape')) },
    { name: 'the same name', act: () => page.keyboard.press('Enter') },
    { name: 'a blank name', act: async () => (await page.keyboard.type('   '), await page.keyboard.press('Enter')) },
  ];
  for (const ending of endings) {
    await app.folderRow('草稿').dblclick();
    await page.locator('.folder-name-input').waitFor();
    await ending.act();
    await page.locator('.folder-name-input').waitFor({ state: 'detached' });
    await page.locator('.sidebar-title').click();
    assert.equal(await app.folderRow('草稿').count(), 1, ending.name);
  }
  // A later call proves that nothing was still on its way.
  await page.getByRole('button', { name: '新建文件夹' }).click();
  await page.getByPlaceholder('文件夹名称', { exact: true }).fill('新的');
  await page.keyboard.press('Enter');
  await app.waitForCall('create_folder');
  // The call is seen when it leaves the page; the row shows once the backend has made the folder.
  await app.folderRow('新的').waitFor();
  assert.deepEqual(app.callsOf('rename_folder'), []);
  assert.deepEqual(await treeShape(server), ['新的', '草稿']);
});

appTest('deleting asks first; a folder that is not empty is refused and the question stays', async (app) => {
  const { page, server } = app;
  const ids = await seedFolders(server, [['项目', ['旧项目']]]);
  await app.open('/');

  await app.folderRow('项目').click({ button: 'right' });
  await page.getByRole('menuitem', { name: '删除' }).click();
  const confirm = page.locator('.ant-modal-confirm');
  await confirm.locator('.ant-modal-confirm-title', { hasText: '删除文件夹"项目"' }).waitFor();
  await confirm.getByText('若文件夹下含有子文件夹或笔记，将拒绝删除。请先清空内容。').waitFor();
  await confirm.getByRole('button', { name: '删除' }).click();
  await app.message('该文件夹下还有子文件夹或笔记，请先清空后再删除').waitFor();
  assert.equal(await confirm.count(), 1, 'the confirmation stays open');
  await confirm.getByRole('button', { name: '取消' }).click();
  await confirm.waitFor({ state: 'detached' });

  // Declining sends nothing.
  await app.folderRow('旧项目').click({ button: 'right' });
  await page.getByRole('menuitem', { name: '删除' }).click();
  await confirm.getByRole('button', { name: '取消' }).click();
  await confirm.waitFor({ state: 'detached' });
  assert.deepEqual(app.callsOf('delete_folder').map((c) => c.args), [{ id: ids['项目'] }]);

  await app.folderRow('旧项目').click();
  await app.folderRow('旧项目').click({ button: 'right' });
  await page.getByRole('menuitem', { name: '删除' }).click();
  await confirm.getByRole('button', { name: '删除' }).click();
  await app.folderRow('旧项目').waitFor({ state: 'detached' });
  await eventually(() => treeShape(server), ['项目'], 'the folders left');
  await eventually(() => page.locator('.folder-row-selected').count(), 0, 'no folder selected');
});

appTest('"在此新建笔记" opens the folder\'s notes with the new-note flag', async (app) => {
  const { page, server } = app;
  const ids = await seedFolders(server, ['随笔']);
  await app.open('/');
  await app.folderRow('随笔').click({ button: 'right' });
  await page.getByRole('menuitem', { name: '在此新建笔记' }).click();
  await waitFor(() => app.route() === `/notes?folder=${ids['随笔']}&new=1`, 'the notes route with new=1');
});

// A: A1, A2 (sub-folders), then B and C at the top level.
const layout = [['A', ['A1', 'A2']], 'B', 'C'];

const drops = [
  {
    name: 'onto its own parent: first among its siblings, without a move',
    drag: 'A2', target: 'A', at: 'on',
    calls: (ids) => [{ cmd: 'reorder_folders', args: { orderedIds: [ids.A2, ids.A1] } }],
    tree: [['A', ['A2', 'A1']], 'B', 'C'],
  },
  {
    name: 'a sub-folder before the first top-level folder: moved to the top with null',
    drag: 'A1', target: 'A', at: 'before',
    calls: (ids) => [
      { cmd: 'move_folder', args: { id: ids.A1, newParentId: null } },
      { cmd: 'reorder_folders', args: { orderedIds: [ids.A1, ids.A, ids.B, ids.C] } },
    ],
    tree: ['A1', ['A', ['A2']], 'B', 'C'],
  },
  {
    name: 'onto another folder: moved in as its first child',
    drag: 'C', target: 'B', at: 'on',
    calls: (ids) => [
      { cmd: 'move_folder', args: { id: ids.C, newParentId: ids.B } },
      { cmd: 'reorder_folders', args: { orderedIds: [ids.C] } },
    ],
    tree: [['A', ['A1', 'A2']], ['B', ['C']]],
  },
  {
    name: 'after a sibling: only the new order',
    drag: 'A', target: 'C', at: 'after',
    calls: (ids) => [{ cmd: 'reorder_folders', args: { orderedIds: [ids.B, ids.C, ids.A] } }],
    tree: ['B', 'C', ['A', ['A1', 'A2']]],
  },
];

for (const drop of drops) {
  appTest(`drag and drop ${drop.name}`, async (app) => {
    const { page, server } = app;
    const ids = await seedFolders(server, layout);
    await app.open('/');
    await app.folderRow(drop.target).waitFor();
    const target = app.folderRow(drop.target);
    const box = await target.boundingBox();
    const y = { before: 2, on: box.height / 2, after: box.height - 2 }[drop.at];
    const since = app.calls.length;
    await app.folderRow(drop.drag).dragTo(target, { targetPosition: { x: box.width / 2, y } });
    // The tree is reloaded after the calls.
    await app.waitForCall('list_folders', since);
    const sent = app.calls.slice(since).filter((c) => c.cmd === 'move_folder' || c.cmd === 'reorder_folders');
    assert.deepEqual(sent, drop.calls(ids));
    assert.deepEqual(await treeShape(server), drop.tree);
    // The reload's call is recorded when it is sent: wait for its answer to reach the tree.
    const expected = drop.tree.flat(2).filter((n) => typeof n === 'string');
    const names = () => page.locator('.folder-name').allTextContents();
    await waitFor(async () => JSON.stringify(await names()) === JSON.stringify(expected), 'the reloaded tree');
    assert.deepEqual(await names(), expected);
  });
}

appTest('dropping a folder into its own sub-folder shows the backend refusal and stops there', async (app) => {
  const { server } = app;
  const ids = await seedFolders(server, layout);
  await app.open('/');
  const target = app.folderRow('A1');
  const box = await target.boundingBox();
  await app.folderRow('A').dragTo(target, { targetPosition: { x: box.width / 2, y: box.height / 2 } });
  await app.message('不能把文件夹移到自己的子孙中').waitFor();
  const sent = app.calls.filter((c) => c.cmd === 'move_folder' || c.cmd === 'reorder_folders');
  assert.deepEqual(sent, [{ cmd: 'move_folder', args: { id: ids.A, newParentId: ids.A1 } }]);
  assert.deepEqual(await treeShape(server), layout);
});
