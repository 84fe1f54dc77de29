// Quitting while a command hangs on a file that never answers, in the real program. The command
// is a Markdown import of a named pipe that nobody writes to: the program's read of it waits as
// one on a network folder that stopped answering does, until the scenario writes the file's text.
// The quit puts the window and the tray away at once; a few seconds later a native question says
// what is unfinished and lets the user keep waiting or quit at once. Native windows are read and
// worked over the session's accessibility bus (native_ui.py).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { constants } from 'node:fs';
import { open } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { ACCESSIBLE, alive, logged, nativeUiCall, programProcess, screenShot } from './native.mjs';
import { openProgram, programTest, waitFor } from './webdriver.mjs';

const run = promisify(execFile);

/** Sends a command as the page does; with `answered`, waits for the reply's value. */
async function send(session, cmd, args, { answered = true } = {}) {
  const reply = await session.execute(
    `const sent = window.webkit.messageHandlers.cairnote.postMessage({ cmd: arguments[0], args: arguments[1] })
       .then((reply) => (typeof reply === 'string' ? JSON.parse(reply) : reply));
     return arguments[2] ? sent : null;`,
    [cmd, args, answered],
  );
  if (answered && !reply.ok) throw new Error(`${cmd}: ${reply.error}`);
  return reply?.value;
}

const saveNote = (session, id, content, options) => send(session, 'update_note', { id, input: { title: '退出前的笔记', content } }, options);

/**
 * Opens the program on a note with stored text, then starts the import of a named pipe in the
 * home folder and waits until the program is reading it (the pipe's writing end opens only once a
 * reader has it open). Gives the session, the program's process, the note and the pipe's writing
 * end: what is written there, once it is closed, is the file's text.
 */
async function startWithAHangingImport(machine) {
  const session = await openProgram(machine, { env: ACCESSIBLE });
  const program = await programProcess(session);
  const note = await send(session, 'create_note', { input: { title: '退出前的笔记', content: '', folder_id: null } });
  await saveNote(session, note.id, '导入之前存下的字');
  const pipePath = path.join(machine.env.HOME, '网络位置上的笔记.md');
  await run('mkfifo', [pipePath]);
  await send(session, 'import_selected_files', { filePaths: [pipePath], folderId: null }, { answered: false });
  const pipe = await waitFor(() => open(pipePath, constants.O_WRONLY | constants.O_NONBLOCK).catch(() => null), 'the import reading the pipe');
  return { session, program, note, pipe };
}

/** The program's open native dialogs, as [{texts, buttons}]; null while there is none. */
async function dialogs(machine) {
  const shown = await nativeUiCall(machine, 'read');
  return shown && JSON.parse(shown);
}

const QUESTION = { buttons: ['继续等待', '立即退出'] };
const questionTexts = (queued, lost) => [
  'Cairnote 正在退出，还有操作没有完成',
  `正在进行：导入 Markdown 文件\n排队等候：${queued}\n\n继续等待，它们会依次完成，之后 Cairnote 自动退出。如果某个操作卡在没有响应的文件夹或磁盘上（例如断开的网络位置、U 盘），可以立即退出，但这些操作都不会完成，${lost}`,
];

/** Quits from the tray; gives the question once it is on screen, with the window and the tray put away. */
async function quitAndAsk(machine) {
  await machine.chooseTrayEntry('退出');
  const [question, ...others] = await waitFor(() => dialogs(machine), 'the question about the unfinished work');
  assert.deepEqual(others, []);
  assert.equal(await machine.windowMapState(), 'IsUnMapped');
  assert.equal(await machine.trayStatus(), 'Passive');
  return question;
}

async function answer(machine, label) {
  await waitFor(() => nativeUiCall(machine, 'press', label), `the question answered with ${label}`);
  await waitFor(async () => (await dialogs(machine)) === null, 'the question gone');
}

programTest('a quit held up by a hanging command asks; 继续等待 keeps every save, and a second start asks again', async (machine) => {
  const { session, program, note, pipe } = await startWithAHangingImport(machine);
  try {
    // Two saves behind the hanging import: sent, not yet done.
    await saveNote(session, note.id, '排在导入后面的第一次保存', { answered: false });
    await saveNote(session, note.id, '排在导入后面的第二次保存', { answered: false });

    const question = await quitAndAsk(machine);
    assert.deepEqual(question, { ...QUESTION, texts: questionTexts('保存笔记（2 项）', '尚未完成的 2 次保存会丢失。') });
    await screenShot(machine, 'quit-unfinished-question');
    await answer(machine, '继续等待');
    assert.ok(alive(program.pid));

    // A second start while the first still finishes: the launch is handed over, the question
    // comes back (the window stays put away).
    const second = await machine.runProgram([]);
    assert.equal(second.status, 0, second.output);
    const [again] = await waitFor(() => dialogs(machine), 'the question asked again');
    assert.deepEqual(again, question);
    await screenShot(machine, 'quit-unfinished-second-start');
    assert.equal(await machine.windowMapState(), 'IsUnMapped');
    assert.equal(logged(session.driver, '[single-instance] 程序正在退出').length, 1);
    await answer(machine, '继续等待');

    // The file answers at last: the import ends, the saves behind it are stored, the program ends.
    await pipe.write('# 导入的笔记\n\n终于读到的正文\n');
  } finally {
    await pipe.close();
  }
  await waitFor(() => !alive(program.pid), 'the program ended');
  assert.deepEqual(await machine.query('SELECT title, content FROM notes ORDER BY id'), [
    { title: '退出前的笔记', content: '排在导入后面的第二次保存' },
    { title: '导入的笔记', content: '# 导入的笔记\n\n终于读到的正文\n' },
  ]);
});

programTest('立即退出 ends the program at once, with the hanging command still waiting', async (machine) => {
  const { program, note, pipe, ...started } = await startWithAHangingImport(machine);
  let { session } = started;
  try {
    await saveNote(session, note.id, '排在导入后面的保存', { answered: false });
    const question = await quitAndAsk(machine);
    assert.deepEqual(question, { ...QUESTION, texts: questionTexts('保存笔记', '尚未完成的 1 次保存会丢失。') });
    await answer(machine, '立即退出');
    // Nothing was written to the pipe: the import still waits, and the program ends all the same.
    await waitFor(() => !alive(program.pid), 'the program ended');
  } finally {
    await pipe.close();
  }
  const [given] = logged(session.driver, '用户选择不再等待，立即退出');
  assert.match(given, /未完成的命令: import_selected_files, (.*, )?update_note(, |$)/);
  assert.deepEqual(await machine.query('PRAGMA integrity_check'), [{ integrity_check: 'ok' }]);
  assert.deepEqual(await machine.query('SELECT title, content FROM notes'), [{ title: '退出前的笔记', content: '导入之前存下的字' }]);

  // The next start takes over the single-instance socket and the library.
  await machine.close(session);
  session = await openProgram(machine);
  await session.go(`/notes/${note.id}`);
  const content = await session.waitForElement('.note-editor-content');
  await waitFor(async () => (await content.text()).trim() === '导入之前存下的字', 'the stored body after the next start');
});
