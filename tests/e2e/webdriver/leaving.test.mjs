// Leaving a note with unsaved edits in the real program: the question is asked in the program's
// own window, what "保存" stores survives a restart, and a quit from the tray waits for the answer.
import assert from 'node:assert/strict';
import { CONTROL, openProgram, programTest, typeNewNote, waitFor } from './webdriver.mjs';

/** Waits until the question is on screen and at rest. */
async function questionShown(session) {
  await session.waitForElement('.leave-question .leave-question-body');
  await session.atRest('.leave-question');
}

async function answer(session, choice) {
  await (await session.waitForElement('.leave-question .ant-modal-footer button', choice)).click();
}

async function ended(session) {
  return session.title().then(
    () => false,
    () => true,
  );
}

programTest('a note typed in, left through the palette with 保存, is there after a restart', async (machine) => {
  const text = '离开前在真实程序里写下的字';
  let session = await openProgram(machine);
  const route = await typeNewNote(session, '离开前保存', text);

  await session.chord(CONTROL, 'k');
  await (await session.waitForElement('.palette-input input')).type('每日');
  await session.atRest('.command-palette');
  await (await session.waitForElement('.palette-entry .palette-entry-label', '每日笔记')).click();
  await questionShown(session);
  assert.equal(
    (await (await session.find('.leave-question .leave-question-body')).text()).trim(),
    '「离开前保存」有未保存的修改。离开前要保存吗？',
  );
  await session.screenshot('leave-question');
  await answer(session, '保存');
  await waitFor(async () => (await session.route()) === '/daily', 'the daily page after saving');
  assert.deepEqual(await machine.query('SELECT title, content FROM notes'), [{ title: '离开前保存', content: text }]);

  await machine.close(session);
  session = await openProgram(machine);
  await session.go(route);
  const content = await session.waitForElement('.note-editor-content');
  await waitFor(async () => (await content.text()).trim() === text, 'the saved body after the restart');
});

programTest('quitting from the tray with an edited note shows the window and asks before the program ends', async (machine) => {
  const text = '退出前没保存的字';
  let session = await openProgram(machine);
  await typeNewNote(session, '退出前', text);

  // The window is put away to the tray (its close button, clicked by the page itself: the driver
  // waits on a hidden window); quitting brings it back with the question.
  assert.equal(await machine.windowMapState(), 'IsViewable');
  await session.execute("setTimeout(() => document.querySelector('.window-buttons [aria-label=\"关闭\"]').click(), 0);");
  await waitFor(async () => (await machine.windowMapState()) === 'IsUnMapped', 'the window hidden');
  await machine.chooseTrayEntry('退出');
  await waitFor(async () => (await machine.windowMapState()) === 'IsViewable', 'the window shown');
  await questionShown(session);
  await session.screenshot('quit-question');

  // 取消: the program keeps running with the edits.
  await answer(session, '取消');
  await waitFor(async () => (await session.execute("return document.querySelector('.leave-question .leave-question-body')?.offsetParent ?? null;")) === null, 'the question gone');
  await session.waitForElement('.note-editor-unsaved', '未保存');
  assert.equal(await ended(session), false);
  assert.deepEqual(await machine.query('SELECT content FROM notes'), [{ content: '' }]);

  // 保存: stored, then the program ends.
  await machine.chooseTrayEntry('退出');
  await questionShown(session);
  await answer(session, '保存');
  await waitFor(() => ended(session), 'the program ended');
  assert.deepEqual(await machine.query('SELECT title, content FROM notes'), [{ title: '退出前', content: text }]);
  await machine.close(session);

  // With nothing unsaved the tray's quit ends the program at once, without a question.
  session = await openProgram(machine);
  await session.waitForElement('.sidebar-new-note');
  await machine.chooseTrayEntry('退出');
  await waitFor(() => ended(session), 'the program ended without asking');
});
