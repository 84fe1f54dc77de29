import assert from 'node:assert/strict';
import { appTest, saveScreenshot, waitFor } from './harness.mjs';

const canvas = '.graph-canvas';

/** Waits until the drawing of the current layout has finished (the canvas marks it). */
async function drawn(page) {
  await page.locator(`${canvas}[data-graph-state="drawn"]`).waitFor();
}

appTest('graph: counts, legend, every layout under the page policy, and reloading', async (app) => {
  const { page, server } = app;
  const ids = [];
  for (let i = 0; i < 8; i++) ids.push((await server.ipc('create_note', { input: { title: `图谱笔记第${i}篇的长标题`, content: '' } })).id);
  await server.ipc('sync_note_links', { sourceId: ids[0], targetIds: ids.slice(1, 6) });
  await server.ipc('sync_note_links', { sourceId: ids[1], targetIds: [ids[2], ids[7]] });
  await server.ipc('toggle_pin', { id: ids[3] });
  await server.ipc('get_or_create_daily', { date: '2025-03-04' });
  // A link to a note in the trash draws no edge.
  await server.ipc('sync_note_links', { sourceId: ids[6], targetIds: [ids[7]] });
  await server.ipc('delete_note', { id: ids[7] });

  await app.open('/graph');
  await drawn(page);
  assert.equal(await page.locator('.graph-counts').textContent(), '8 个节点 / 6 条连线');
  assert.deepEqual(await page.locator('.graph-legend-item').allTextContents(), ['普通笔记', '热门笔记', '每日笔记', '置顶笔记']);
  assert.equal(await page.locator('.graph-hint').textContent(), '双击节点打开笔记');
  // Drawn on the page's own canvases, laid out by a worker from the page's own files: the policy
  // forbids workers from blobs and evaluated code, and the harness fails the test on any report.
  assert.ok((await page.locator(`${canvas} canvas`).count()) >= 1);
  await saveScreenshot(page, 'graph-force');

  for (const layout of ['环形', '径向', '网格', '力导向']) {
    await page.locator('.graph-controls .ant-segmented-item', { hasText: layout }).click();
    await page.locator('.graph-controls .ant-segmented-item-selected', { hasText: layout }).waitFor();
    await drawn(page);
    if (layout === '径向') await saveScreenshot(page, 'graph-radial');
  }

  await page.getByRole('button', { name: '适应画布' }).click();
  await page.getByRole('button', { name: '居中' }).click();

  // "刷新数据" loads again: a new note shows up in the counts.
  await server.ipc('create_note', { input: { title: '后来的笔记', content: '' } });
  const before = app.callsOf('get_graph_data').length;
  await page.getByRole('button', { name: '刷新数据' }).click();
  await waitFor(() => app.callsOf('get_graph_data').length === before + 1, 'a second load');
  await page.locator('.graph-counts', { hasText: '9 个节点 / 6 条连线' }).waitFor();
  await drawn(page);
});

appTest('graph: a double click on a node opens its note, on the background nothing', async (app) => {
  const { page, server } = app;
  const note = await server.ipc('create_note', { input: { title: '唯一的笔记', content: '' } });
  await app.open('/graph');
  await drawn(page);
  assert.equal(await page.locator('.graph-counts').textContent(), '1 个节点 / 0 条连线');
  const box = await page.locator(canvas).boundingBox();

  // Every route the page goes to from here, in order (the router moves through the history).
  await page.evaluate(() => {
    window.__routes = [];
    for (const name of ['pushState', 'replaceState']) {
      const original = history[name].bind(history);
      history[name] = (state, title, url) => (window.__routes.push(String(url)), original(state, title, url));
    }
  });
  await page.mouse.dblclick(box.x + 30, box.y + 30);

  // A lone note sits in the middle once the view is centred.
  await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
  await waitFor(() => app.route() === `/notes/${note.id}`, 'the note to open');
  // The double click on the background went nowhere before it.
  const routes = await page.evaluate(() => window.__routes);
  assert.equal(routes.length, 1, routes.join(', '));
  assert.ok(routes[0].endsWith(`#/notes/${note.id}`), routes[0]);
});

/** Where the page draws a note, in page pixels (the canvas answers this for tests). */
function nodeOnScreen(page, id) {
  return page.locator(canvas).evaluate((el, noteId) => el.noteGraphProbe.screenPosition(noteId), String(id));
}

/** Where the layout has put each of the notes, in drawing units. */
function positions(page, ids) {
  return page.locator(canvas).evaluate((el, noteIds) => noteIds.map((id) => el.noteGraphProbe.position(id)), ids.map(String));
}

appTest('graph: click selects, a drag moves a note or the view, the wheel zooms, the buttons fit', async (app) => {
  const { page, server } = app;
  const ids = [];
  for (let i = 0; i < 4; i++) ids.push((await server.ipc('create_note', { input: { title: `互动${i}`, content: '' } })).id);
  await server.ipc('sync_note_links', { sourceId: ids[0], targetIds: ids.slice(1) });
  await app.open('/graph');
  await page.locator('.graph-controls .ant-segmented-item', { hasText: '网格' }).click();
  await drawn(page);
  const box = await page.locator(canvas).boundingBox();

  // One element selected at a time; a click on the background clears it.
  const first = await nodeOnScreen(page, ids[0]);
  await page.mouse.click(first.x, first.y);
  await page.locator(`${canvas}[data-selected="${ids[0]}"]`).waitFor();
  const second = await nodeOnScreen(page, ids[2]);
  await page.mouse.click(second.x, second.y);
  await page.locator(`${canvas}[data-selected="${ids[2]}"]`).waitFor();
  await page.mouse.click(box.x + 5, box.y + box.height - 5);
  await waitFor(() => page.locator(canvas).evaluate((el) => !('selected' in el.dataset)), 'the selection to clear');

  // Dragging a note moves that note only.
  const other = await nodeOnScreen(page, ids[1]);
  await page.mouse.move(second.x, second.y);
  await page.mouse.down();
  await page.mouse.move(second.x + 40, second.y + 60, { steps: 4 });
  await page.mouse.up();
  const moved = await nodeOnScreen(page, ids[2]);
  assert.ok(Math.abs(moved.x - second.x - 40) < 2 && Math.abs(moved.y - second.y - 60) < 2, JSON.stringify(moved));
  assert.deepEqual(await nodeOnScreen(page, ids[1]), other);

  // Dragging the background moves the whole drawing.
  await page.mouse.move(box.x + 5, box.y + box.height - 5);
  await page.mouse.down();
  await page.mouse.move(box.x + 35, box.y + box.height - 25, { steps: 3 });
  await page.mouse.up();
  const panned = await nodeOnScreen(page, ids[1]);
  assert.ok(Math.abs(panned.x - other.x - 30) < 2 && Math.abs(panned.y - other.y + 20) < 2, JSON.stringify(panned));

  // The wheel zooms around the pointer: a note under it stays, another moves away.
  await page.mouse.move(panned.x, panned.y);
  const far = await nodeOnScreen(page, ids[3]);
  await page.mouse.wheel(0, -300);
  await waitFor(async () => {
    const after = await nodeOnScreen(page, ids[3]);
    return Math.hypot(after.x - panned.x, after.y - panned.y) > 1.2 * Math.hypot(far.x - panned.x, far.y - panned.y);
  }, 'the view to zoom in');
  const still = await nodeOnScreen(page, ids[1]);
  assert.ok(Math.hypot(still.x - panned.x, still.y - panned.y) < 2, JSON.stringify(still));

  // Fit-to-view brings every note back inside the canvas.
  await page.mouse.wheel(0, 2000);
  await page.getByRole('button', { name: '适应画布' }).click();
  await waitFor(async () => {
    for (const id of ids) {
      const at = await nodeOnScreen(page, id);
      if (at.x < box.x || at.x > box.x + box.width || at.y < box.y || at.y > box.y + box.height) return false;
    }
    return true;
  }, 'every note to be in view');
});

appTest('graph: an empty library shows the empty state', async (app) => {
  const { page } = app;
  await app.open('/graph');
  await page.getByText('暂无图谱数据，请先创建笔记并添加链接').waitFor();
  assert.equal(await page.locator('.graph-counts').textContent(), '0 个节点 / 0 条连线');
});

appTest('graph: the force layout runs in a worker, a held note leads its neighbours, a theme change keeps every place', async (app) => {
  const { page, server } = app;
  const workers = [];
  page.on('worker', (worker) => workers.push(new URL(worker.url()).pathname));
  // A hub with twelve spokes, and a chain of eight notes hanging off the first spoke.
  const ids = [];
  for (let i = 0; i < 21; i++) ids.push((await server.ipc('create_note', { input: { title: `力导向${i}`, content: '' } })).id);
  await server.ipc('sync_note_links', { sourceId: ids[0], targetIds: ids.slice(1, 13) });
  for (let i = 13; i < 21; i++) await server.ipc('sync_note_links', { sourceId: ids[i], targetIds: [i === 13 ? ids[1] : ids[i - 1]] });
  await app.open('/graph');
  await drawn(page);
  assert.deepEqual(workers.filter((url) => /^\/assets\/layoutWorker-[\w-]+\.js$/.test(url)).length, 1, JSON.stringify(workers));

  // Laid out by the force layout: each spoke about a link's length from the hub (where the layout
  // cools down varies a little from run to run), no two notes on top of each other.
  const settled = await positions(page, ids);
  const apart = (a, b) => Math.hypot(a.x - b.x, a.y - b.y);
  for (let i = 1; i < 13; i++) {
    const length = apart(settled[0], settled[i]);
    assert.ok(length > 60 && length < 300, `spoke ${i} is ${length} from the hub`);
  }
  for (let i = 0; i < ids.length; i++) for (let j = i + 1; j < ids.length; j++) assert.ok(apart(settled[i], settled[j]) > 20, `${i} and ${j} overlap`);
  await saveScreenshot(page, 'graph-force-settled');

  // A held note stays under the pointer while the layout, warm again, pulls its neighbour after it.
  // The automatic fit only centres a drawing taller than the canvas but narrower, so the end of
  // the chain may lie outside it: the whole drawing is brought into view first.
  const end = ids.length - 1;
  const box = await page.locator(canvas).boundingBox();
  await page.getByRole('button', { name: '适应画布' }).click();
  await drawn(page);
  const start = await nodeOnScreen(page, ids[end]);
  assert.ok(start.x > box.x && start.x < box.x + box.width && start.y > box.y && start.y < box.y + box.height, JSON.stringify({ start, box }));
  // Dragged towards the middle of the canvas, so that the pointer stays on the page.
  const dx = start.x < box.x + box.width / 2 ? 200 : -200;
  const dy = start.y < box.y + box.height / 2 ? 120 : -120;
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(start.x + dx, start.y + dy, { steps: 8 });
  await page.locator(`${canvas}[data-graph-state="drawing"]`).waitFor();
  const heldAt = await nodeOnScreen(page, ids[end]);
  assert.ok(Math.abs(heldAt.x - start.x - dx) < 2 && Math.abs(heldAt.y - start.y - dy) < 2, JSON.stringify(heldAt));
  await waitFor(async () => apart((await positions(page, [ids[end - 1]]))[0], settled[end - 1]) > 20, 'the neighbour to follow the held note');
  await page.mouse.up();
  await drawn(page);
  await saveScreenshot(page, 'graph-force-dragged');

  // A darker theme repaints the same drawing: every note stays where it is, nothing is laid out again.
  const before = await positions(page, ids);
  const palette = await page.locator(canvas).evaluate((el) => el.noteGraphProbe.palette());
  await page.getByRole('button', { name: '切换主题' }).click();
  const menu = page.locator('.ant-dropdown:not(.ant-dropdown-hidden)');
  await waitFor(async () => !/-enter/.test((await menu.getAttribute('class')) ?? '-enter'), 'the theme menu open');
  await page.getByRole('menuitem', { name: '摩卡棕夜' }).click();
  await waitFor(
    async () => (await page.locator(canvas).evaluate((el) => el.noteGraphProbe.palette().text)) !== palette.text,
    'the drawing in the new colours',
  );
  assert.deepEqual(await positions(page, ids), before);
  await drawn(page);
  assert.deepEqual(await positions(page, ids), before);
  await saveScreenshot(page, 'graph-force-dark');
});
