// The real program's notes under WebDriver: what is written in its window reaches "app.db" and is
// there after a restart, and the graph is laid out by its worker in WebKit.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { CONTROL, openProgram, programTest, typeNewNote, waitFor } from './webdriver.mjs';

const run = promisify(execFile);

/** The local calendar date, as the daily page counts it. */
function today() {
  const d = new Date();
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

programTest('a folder made from the sidebar is stored in app.db', async (machine) => {
  const session = await openProgram(machine);
  await (await session.find('[aria-label="新建文件夹"]')).click();
  const input = await session.waitForElement('input[placeholder="文件夹名称"]');
  await input.type('真实程序的文件夹\uE007');
  await session.waitForElement('.folder-row .folder-name', '真实程序的文件夹');
  assert.deepEqual(await machine.query('SELECT name, parent_id FROM folders'), [{ name: '真实程序的文件夹', parent_id: null }]);
});

programTest("today's note written in the editor, saved, and still there after a restart", async (machine) => {
  const text = '在真实程序里写下的一段话 with WebKit';
  let session = await openProgram(machine);
  await session.go('/daily');
  await session.waitForElement('.ant-tag', '已保存');
  await (await session.waitForElement('.note-editor-content')).click();
  await session.keys(text);
  await session.waitForElement('.ant-tag', '未保存');
  await (await session.waitForElement('.daily-topbar button', '保存')).click();
  await session.message('保存成功');
  const [saved] = await machine.query('SELECT title, content, is_daily, daily_date FROM notes');
  assert.deepEqual(saved, { title: `${today()} 的日记`, content: text, is_daily: 1, daily_date: today() });
  await session.screenshot('daily-saved');

  // The driver ends the program; a new session starts it again on the same data folder.
  await machine.close(session);
  session = await openProgram(machine);
  await session.go('/daily');
  const content = await session.waitForElement('.note-editor-content');
  await waitFor(async () => (await content.text()).trim() === text, 'the saved text after the restart');
  assert.equal(await (await session.find('.note-title-input')).property('value'), `${today()} 的日记`);
});

programTest('a note made in the new-note dialog, typed in, saved with Ctrl+S, and read back after a restart', async (machine) => {
  const title = '真实程序里的笔记';
  const text = '用 WebKit 写下并保存 with Ctrl+S';
  let session = await openProgram(machine);
  const route = await typeNewNote(session, title, text);
  await session.chord(CONTROL, 's');
  await session.message('保存成功');
  assert.deepEqual(await machine.query('SELECT title, content FROM notes'), [{ title, content: text }]);
  await session.screenshot('note-saved');

  await machine.close(session);
  session = await openProgram(machine);
  await session.go(route);
  const content = await session.waitForElement('.note-editor-content');
  await waitFor(async () => (await content.text()).trim() === text, 'the saved body after the restart');
  assert.equal(await (await session.find('.note-title-input')).property('value'), title);
});

programTest('the note graph is laid out by its worker in the real web view', async (machine) => {
  // The library is written straight into "app.db" between two starts: a hub with twelve spokes.
  await machine.close(await openProgram(machine));
  const links = Array.from({ length: 12 }, (_, i) => `(1, ${i + 2})`).join(', ');
  await run('sqlite3', [
    path.join(machine.dataDir, 'app.db'),
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 13)
       INSERT INTO notes (id, title, content) SELECT i, '图谱' || i, '' FROM n;
     INSERT INTO note_links (source_id, target_id) VALUES ${links};`,
  ]);
  const session = await openProgram(machine);
  await session.go('/graph');
  await session.waitForElement('.graph-counts', '13 个节点 / 12 条连线');
  await session.waitForElement('.graph-canvas[data-graph-state="drawn"]');
  // Only the worker's layout puts every spoke about a link's length from the hub; had the worker
  // not run, the page would have reported it on the console, which fails the scenario too.
  const places = await session.execute(
    "const probe = document.querySelector('.graph-canvas').noteGraphProbe; return Array.from({ length: 13 }, (_, i) => probe.position(String(i + 1)));",
  );
  for (let i = 1; i < 13; i++) {
    const length = Math.hypot(places[i].x - places[0].x, places[i].y - places[0].y);
    assert.ok(length > 60 && length < 250, `spoke ${i + 1} is ${length} from the hub: ${JSON.stringify(places)}`);
  }
  await session.screenshot('graph-force');
});
