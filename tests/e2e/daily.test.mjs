import assert from 'node:assert/strict';
import { displayDate as shown, localDate } from './days.mjs';
import { answerLeaveQuestion } from './dialogs.mjs';
import { answerOf, appTest, saveScreenshot, waitFor } from './harness.mjs';

async function titleValue(page) {
  return page.locator('.note-title-input').inputValue({ timeout: 200 }).catch(() => null);
}

appTest('daily notes: today first, stepping back and forth, saving, and this month\'s dates', async (app) => {
  const { page, server } = app;
  const today = localDate();
  const yesterday = localDate(-1);
  // Another daily note of this month (when the month has one before today) to list.
  const earlier = localDate(-2);
  const sameMonth = earlier.slice(0, 7) === today.slice(0, 7);
  const folder = await server.ipc('create_folder', { name: '归档' });
  if (sameMonth) {
    const old = await server.ipc('get_or_create_daily', { date: earlier });
    await server.ipc('move_note_to_folder', { noteId: old.id, folderId: folder.id });
  }

  await app.open('/daily');
  await page.locator('.daily-date', { hasText: shown(today) }).waitFor();
  await waitFor(async () => (await titleValue(page)) === `${today} 的日记`, 'the default title');
  assert.equal(await page.getByRole('button', { name: '后一天' }).isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: '今天' }).count(), 0);
  await page.locator('.ant-tag', { hasText: '已保存' }).waitFor();

  // A date without a note saves as an empty daily note with the default title.
  assert.equal(await page.getByRole('button', { name: '保存' }).isDisabled(), false);
  await page.getByRole('button', { name: '保存' }).click();
  await app.message('保存成功').first().waitFor();
  const created = await server.ipc('get_daily', { date: today });
  assert.equal(created.title, `${today} 的日记`);
  assert.equal(created.content, '');
  await waitFor(async () => page.getByRole('button', { name: '保存' }).isDisabled(), 'a clean page');

  // Typed text, then a step back: the page asks. 取消 stays on the day with the text.
  await page.locator('.note-editor-content').click();
  await page.keyboard.type('今天的想法');
  await page.locator('.ant-tag', { hasText: '未保存' }).waitFor();
  await page.getByRole('button', { name: '前一天' }).click();
  await answerLeaveQuestion(page, '取消');
  assert.equal(await page.locator('.daily-date').textContent(), shown(today));
  assert.equal(await page.locator('.note-editor-content').textContent(), '今天的想法');
  await page.locator('.ant-tag', { hasText: '未保存' }).waitFor();
  // 不保存 drops it and moves.
  await page.getByRole('button', { name: '前一天' }).click();
  await answerLeaveQuestion(page, '不保存');
  await page.locator('.daily-date', { hasText: shown(yesterday) }).waitFor();
  await page.getByRole('button', { name: '后一天' }).click();
  await page.locator('.daily-date', { hasText: shown(today) }).waitFor();
  await waitFor(async () => (await page.locator('.note-editor-content').textContent()) === '', 'the dropped text');
  assert.equal((await server.ipc('get_daily', { date: today })).content, '');
  assert.equal(app.callsOf('update_note').length, 1, 'only the first save');

  // Writing and saving today's note; the list shows this month's other daily notes.
  await page.locator('.note-editor-content').click();
  await page.keyboard.type('写完了');
  await page.getByRole('button', { name: '保存' }).click();
  await app.message('保存成功').first().waitFor();
  await waitFor(async () => (await server.ipc('get_daily', { date: today })).content === '写完了', 'the saved text');
  if (sameMonth) {
    await page.locator('.daily-recent-date', { hasText: shown(earlier) }).click();
    await page.locator('.daily-date', { hasText: shown(earlier) }).waitFor();
    await page.getByRole('button', { name: '今天' }).waitFor();
    // Saving here keeps the folder the note was moved into.
    await page.locator('.note-title-input').fill('改过的标题');
    await page.getByRole('button', { name: '保存' }).click();
    await app.message('保存成功').first().waitFor();
    await waitFor(async () => (await server.ipc('get_daily', { date: earlier })).title === '改过的标题', 'the saved title');
    const saved = await server.ipc('get_daily', { date: earlier });
    assert.equal(saved.folder_id, folder.id);

    // An empty title is refused by the backend; the note keeps its title.
    await page.locator('.note-title-input').fill('   ');
    await page.getByRole('button', { name: '保存' }).click();
    await app.message('笔记标题不能为空').first().waitFor();
    assert.equal((await server.ipc('get_daily', { date: earlier })).title, '改过的标题');

    // "今天" asks about the refused title too; 不保存 leaves it.
    await page.getByRole('button', { name: '今天' }).click();
    await answerLeaveQuestion(page, '不保存');
    await page.locator('.daily-date', { hasText: shown(today) }).waitFor();
    assert.equal(await app.message('当前内容未保存').count(), 0);
  }
  await saveScreenshot(page, 'daily');

  // 保存 stores the day's text, then moves; Ctrl+S saves here as on a note's page.
  await page.locator('.note-editor-content').click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(' 还有');
  await page.getByRole('button', { name: '前一天' }).click();
  await answerLeaveQuestion(page, '保存');
  await page.locator('.daily-date', { hasText: shown(yesterday) }).waitFor();
  assert.equal((await server.ipc('get_daily', { date: today })).content, '写完了 还有');
  await page.locator('.ant-tag', { hasText: '已保存' }).waitFor();
  await page.locator('.note-editor-content').click();
  await page.keyboard.type('昨天补记');
  await page.keyboard.press('Control+s');
  await app.message('保存成功').first().waitFor();
  await waitFor(async () => (await server.ipc('get_daily', { date: yesterday }))?.content === '昨天补记', "yesterday's note saved");
  await page.locator('.ant-tag', { hasText: '已保存' }).waitFor();
});

appTest('an answer for a day the user already left is dropped', async (app) => {
  const { page, server } = app;
  const today = localDate();
  const yesterday = localDate(-1);
  await server.ipc('update_note', {
    id: (await server.ipc('get_or_create_daily', { date: yesterday })).id,
    input: { title: '昨天', content: '昨天的正文' },
  });
  await server.ipc('update_note', {
    id: (await server.ipc('get_or_create_daily', { date: today })).id,
    input: { title: '今天', content: '今天的正文' },
  });
  await app.open('/daily');
  await waitFor(async () => (await titleValue(page)) === '今天', "today's note");

  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route('**/__ipc/get_daily', async (route) => {
    if (route.request().postDataJSON().date === yesterday) await held;
    await route.continue();
  });
  await page.getByRole('button', { name: '前一天' }).click();
  await page.getByRole('button', { name: '今天' }).click();
  await waitFor(async () => (await titleValue(page)) === '今天', "today's note again");
  const handled = answerOf(page, 'get_daily', (args) => args.date === yesterday);
  release();
  await handled();
  assert.equal(await page.locator('.note-title-input').inputValue(), '今天');
  assert.equal(await page.locator('.note-editor-content').textContent(), '今天的正文');
});
