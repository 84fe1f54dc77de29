// The roads out of the page that only the program itself can close: WebKit's own context menu
// (reload, back, forward), a page whose process dies, and the tray's quit while the page is stuck
// in a script. Native windows are seen and worked as assistive technology does it, over the
// session's accessibility bus (native_ui.py): the menu's entries are read there, a right click
// goes through the X server, and the native question's buttons are pressed there.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { ACCESSIBLE, alive, logged, nativeUiCall, processesBelow, programProcess, screenShot } from './native.mjs';
import { openProgram, programTest, waitFor } from './webdriver.mjs';

// WebKit shows no context menu at all in a view driven by WebDriver, so this program is started
// as a user starts it, with a Markdown file, and clicked through the X server.
programTest('the context menu keeps copy and paste, and a spot the page does not claim offers no reload', async (machine) => {
  const file = path.join(machine.env.HOME, '菜单.md');
  await writeFile(file, '# 菜单\n\n第一版的正文\n');
  machine.launch([file], ACCESSIBLE);
  const editor = JSON.parse(await waitFor(() => nativeUiCall(machine, 'find', '第一版的正文'), 'the note in the editor'));
  const window = await machine.mainWindow();
  const leadingAway = ['Back', 'Forward', 'Stop', 'Reload'];

  // The middle of the title bar (its drag region) is a spot the page does not claim and that is
  // not editable: WebKit offers only back, forward, stop and reload there, so no menu is left.
  await nativeUiCall(machine, 'click', String(window.x + window.width / 2), String(window.y + 24));
  const there = await nativeUiCall(machine, 'menu');
  const offered = there === null ? [] : JSON.parse(there);
  for (const gone of leadingAway) assert.ok(!offered.includes(gone), `${gone} offered beside the page's text: ${offered}`);

  // The note's body offers editing. A menu still open at the first spot would take this click
  // (an open popup menu holds the pointer), and no menu of the body would come.
  await nativeUiCall(machine, 'click', String(editor.x + 20), String(editor.y + 12));
  const entries = JSON.parse(await waitFor(() => nativeUiCall(machine, 'menu'), "the body's context menu"));
  for (const kept of ['Cut', 'Copy', 'Paste']) assert.ok(entries.includes(kept), `${kept} in ${entries}`);
  for (const gone of leadingAway) assert.ok(!entries.includes(gone), `${gone} in ${entries}`);
});

// WebKit ends the driver's session with the page's process, so what comes back is read from the
// page as assistive technology reads it.
programTest('a page whose process dies comes back at its route and says what happened', async (machine) => {
  const session = await openProgram(machine, { env: ACCESSIBLE });
  await session.go('/daily');
  await session.waitForElement('.daily-page');
  const program = await programProcess(session);
  const [web] = (await processesBelow(program.pid)).filter((p) => p.name.startsWith('WebKitWebProces'));
  assert.ok(web, 'the page has a process of its own');
  process.kill(web.pid, 'SIGKILL');

  await waitFor(() => nativeUiCall(machine, 'find', '界面已重新载入'), 'the notice');
  await waitFor(
    () => nativeUiCall(machine, 'find', '界面的进程意外退出了，Cairnote 已重新载入界面。已保存的笔记都在，尚未保存的修改没能保留下来。'),
    'the notice saying what happened',
  );
  await screenShot(machine, 'restored-notice');
  // Back at its route (the notice, a modal dialog, hides the page behind it from assistive technology).
  assert.deepEqual(
    logged(session.driver, '界面进程意外结束').map((line) => line.replace(/^.*\[ERROR\] /, '')),
    ['界面进程意外结束（crashed），重新载入界面: cairnote://localhost/index.html?restored=crashed#/daily'],
  );
  assert.ok(alive(program.pid));
});

programTest("the tray's 退出 with a page stuck in a script asks natively whether to quit anyway", async (machine) => {
  const session = await openProgram(machine, { env: ACCESSIBLE });
  await session.go('/daily');
  await (await session.waitForElement('.daily-page .note-editor-content')).click();
  await session.keys('没存的字');
  await session.waitForElement('.daily-page .ant-tag', '未保存');
  const program = await programProcess(session);

  // The page runs a script that never ends (the driver's call with it never returns either).
  session.execute('for (;;);').catch(() => {});
  await machine.chooseTrayEntry('退出');
  // The page never takes the quit: after a few seconds the program asks for itself.
  await waitFor(() => logged(session.driver, '[tray] 页面没有回应退出请求').length > 0, 'the native question');
  await screenShot(machine, 'quit-anyway-question');

  // "不退出" keeps it running; a second 退出 asks again at once, and "仍要退出" ends it.
  await waitFor(() => nativeUiCall(machine, 'press', '不退出'), 'the question answered with 不退出');
  assert.ok(alive(program.pid));
  await machine.chooseTrayEntry('退出');
  await waitFor(() => nativeUiCall(machine, 'press', '仍要退出'), 'the question answered with 仍要退出');
  await waitFor(() => !alive(program.pid), 'the program ended');
  assert.equal(logged(session.driver, '[tray] 用户选择在界面无响应时退出').length, 1);
  assert.deepEqual(await machine.query('SELECT content FROM notes WHERE is_daily = 1'), []);
});
