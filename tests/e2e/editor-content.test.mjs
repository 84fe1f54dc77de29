import assert from 'node:assert/strict';
import { editorBody, openNote, saveNote as save } from './editing.mjs';
import { appTest, saveScreenshot, waitFor } from './harness.mjs';

// What a note holds reaches the editor and goes back to the backend unchanged, and nothing in it
// reaches past the editor's own place in the page.


appTest('front matter and HTML comments are shown read-only and saved back byte for byte', async (app) => {
  const { page, server } = app;
  const content =
    '---\ntitle: 周报\ntags: [工作, 计划]\n---\n\n' +
    '# 本周\n\n<!-- 由模板生成，请勿删除 -->\n\n正文 <!-- 行内备注 --> 继续。\n\n- 要点\n\n最后一段';
  const note = await server.ipc('create_note', { input: { title: '带元数据', content } });
  await app.open('/');
  await openNote(app, note);

  const body = editorBody(page);
  const front = body.locator('pre.kept-front-matter');
  await front.waitFor();
  assert.equal(await front.innerText(), '---\ntitle: 周报\ntags: [工作, 计划]\n---');
  assert.equal(await front.getAttribute('contenteditable'), 'false');
  assert.equal(await body.locator('.kept-comment-block').innerText(), '<!-- 由模板生成，请勿删除 -->');
  assert.equal(await body.locator('p .kept-comment').innerText(), '<!-- 行内备注 -->');
  await saveScreenshot(page, 'editor-front-matter');

  // Typed at the end of the note: everything else goes back as it was.
  await body.locator('p', { hasText: '最后一段' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type('。');
  assert.equal(await save(app), `${content}。`);
  assert.equal((await server.ipc('get_note', { id: note.id })).content, `${content}。`);

  // Read back after a restart of the interface and saved again: the same.
  await app.reload();
  await openNote(app, note);
  await editorBody(page).locator('pre.kept-front-matter').waitFor();
  await editorBody(page).locator('p', { hasText: '最后一段' }).click();
  await page.keyboard.press('End');
  await page.keyboard.press('Backspace');
  assert.equal(await save(app), content);
});

appTest('the HTML of a note is read away from the page, and a picture\'s styles cannot cover the window', async (app) => {
  const { page, server } = app;
  // A picture source that only a picture element built in the page itself would fetch: the
  // editor draws pictures from their src alone. (An event handler attribute cannot show it: the
  // browser reports the policy's refusal of one even while parsing it in an inert document.)
  const probes = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname.startsWith('/probe-')) probes.push(request.url());
  });
  const content =
    'before\n\n' +
    `<img src="/missing-picture.png" srcset="${server.url}/probe-srcset.png 1x">\n\n` +
    '<img src="/also-missing.png" width="200" wrapperstyle="position: fixed; inset: 0; z-index: 9999; display: flex; justify-content: center;" containerstyle="position: absolute; top: 0; left: 0; width: 200px; background: red;">\n\n' +
    'after';
  const note = await server.ipc('create_note', { input: { title: '外来的 HTML', content } });
  await app.open('/');
  await openNote(app, note);
  const body = editorBody(page);
  await body.locator('p', { hasText: 'after' }).waitFor();
  await waitFor(async () => (await body.locator('.image-resize-wrapper').count()) === 2, 'both pictures in the editor');

  const placed = await body.locator('.image-resize-wrapper').nth(1).evaluate((wrapper) => {
    const container = wrapper.querySelector('.image-resize-container');
    return {
      wrapper: getComputedStyle(wrapper).position,
      container: getComputedStyle(container).position,
      width: getComputedStyle(container).width,
      justify: getComputedStyle(wrapper).justifyContent,
      inEditor: wrapper.closest('.note-editor-body') !== null && wrapper.getBoundingClientRect().top > 0,
    };
  });
  assert.deepEqual(placed, { wrapper: 'static', container: 'relative', width: '200px', justify: 'center', inEditor: true });
  // The title field above the note is still the topmost thing at its place.
  const title = await page.locator('.note-title-input').boundingBox();
  assert.equal(
    await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.classList.contains('note-title-input') ?? false, { x: title.x + 10, y: title.y + title.height / 2 }),
    true,
  );
  await saveScreenshot(page, 'editor-foreign-html');

  // Saved: the stored attributes are kept as they were, and nothing was fetched.
  await body.locator('p', { hasText: 'before' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type('!');
  const stored = await save(app);
  assert.match(stored, /^before!\n\n/);
  assert.ok(stored.includes('wrapperstyle="position: fixed; inset: 0; z-index: 9999; display: flex; justify-content: center;"'), stored);
  assert.deepEqual(probes, []);
});

/** About 300 KB of paragraphs, ending in a paragraph of 44 characters. */
function longBody() {
  const paragraphs = [];
  for (let i = 0; paragraphs.join('\n\n').length < 300_000; i++) {
    paragraphs.push(`## 第 ${i} 节\n\n段落 ${i}：今天讨论了进展和下一步的计划。The quick brown fox jumps over the lazy dog.`);
  }
  const last = 'The very last paragraph ends right here: 44.';
  assert.equal(last.length, 44);
  return `${paragraphs.join('\n\n')}\n\n${last}`;
}

appTest('Ctrl+End reaches the end of a long note, also before all of it is read in', async (app) => {
  const { page, server } = app;
  const content = longBody();
  const note = await server.ipc('create_note', { input: { title: '长笔记', content } });
  await app.open('/');

  // Right after it opens, while the rest of the body is still being read in.
  await openNote(app, note);
  await editorBody(page).locator('p').first().click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type('X');
  assert.equal(await save(app), `${content}X`);

  // Once all of it is in and the view was at its top.
  await app.reload();
  await openNote(app, note);
  await waitFor(
    async () => (await editorBody(page).evaluate((e) => e.lastElementChild?.textContent ?? '')) === 'The very last paragraph ends right here: 44.X',
    'the whole body in the editor',
  );
  await editorBody(page).locator('p').first().click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type('Y');
  await waitFor(async () => (await editorBody(page).evaluate((e) => e.lastElementChild?.textContent ?? '')).endsWith('XY'), 'the key at the end');
  await saveScreenshot(page, 'editor-long-note-ctrl-end');
  // Back to the start, then the selection stretched to the end: a key replaces all of it.
  await page.keyboard.press('Control+Home');
  await page.keyboard.type('A');
  await page.keyboard.press('Control+Shift+End');
  await page.keyboard.type('Z');
  assert.equal(await save(app), '## AZ');
});
