import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';
import { leaveQuestion } from './dialogs.mjs';
import { editorBody, openNote, saveNote as save } from './editing.mjs';
import { appTest, saveScreenshot, waitFor } from './harness.mjs';

// A note goes back to the backend as it was written, also where the editor cannot show what it
// holds: HTML it has no node for is kept as written and shown as inert source, embedded pictures
// become the note's picture files, and a highlight's colour is only ever a colour.


// HTML the editor has no node or mark for, each as a body block of its own. The page must run,
// load and draw none of it: `live` finds the elements it would make in the page, `loads` the
// address it would fetch.
const KEPT_HTML = [
  { name: 'superscript', markdown: 'E = mc<sup>2</sup>', shown: ['<sup>', '</sup>'], live: 'sup' },
  { name: 'subscript', markdown: 'H<sub>2</sub>O 和 <kbd>Ctrl</kbd>+<kbd>S</kbd>', shown: ['<sub>', '<kbd>'], live: 'sub, kbd' },
  { name: 'styled span', markdown: '一个 <span style="position: fixed; inset: 0; background: red">红</span> 字', shown: ['<span style="position: fixed; inset: 0; background: red">'], live: 'span[style*="fixed"]' },
  { name: 'abbreviation', markdown: '<abbr title="HyperText Markup Language">HTML</abbr> 与 <small>小字</small>', shown: ['<abbr title="HyperText Markup Language">'], live: 'abbr, small' },
  { name: 'anchor without address', markdown: '<a name="anchor">锚点</a>', shown: ['<a name="anchor">'], live: 'a[name]' },
  { name: 'picture with a handler', markdown: '前 <img src="/probe-onerror.png" onerror="window.__keptRan = 1"> 后', shown: ['<img src="/probe-onerror.png" onerror="window.__keptRan = 1">'], live: 'img[onerror], img[src="/probe-onerror.png"]', loads: '/probe-onerror.png' },
  { name: 'frame', markdown: '<iframe src="/probe-frame.html" width="300"></iframe>', shown: ['<iframe src="/probe-frame.html" width="300"></iframe>'], live: 'iframe', loads: '/probe-frame.html' },
  { name: 'script', markdown: '<script>window.__keptRan = 2</script>', shown: ['<script>window.__keptRan = 2</script>'], live: 'script:not([src])' },
  { name: 'details of one block', markdown: '<details><summary>摘要</summary>折叠的内容</details>', shown: ['<details><summary>摘要</summary>折叠的内容</details>'], live: 'details, summary' },
  { name: 'details around Markdown', markdown: '<details>\n<summary>更多</summary>\n\n隐藏的 **内容**\n\n</details>', shown: ['<details>\n<summary>更多</summary>', '</details>'], live: 'details' },
  { name: 'centred block', markdown: '<div align="center">\n<b>居中</b>\n</div>', shown: ['<div align="center">\n<b>居中</b>\n</div>'], live: 'div[align]' },
  { name: 'legacy tags', markdown: '<font color="red">旧式</font> <center>居中</center>', shown: ['<font color="red">', '<center>'], live: 'font, center' },
];

/** Checks that no row of KEPT_HTML is in the page as elements. */
async function assertNoKeptElements(page) {
  const live = await page.evaluate((rows) => rows.map((row) => ({ ...row, count: document.querySelectorAll(row.live).length })), KEPT_HTML.map(({ name, live }) => ({ name, live })));
  for (const row of live) assert.equal(row.count, 0, `${row.name}: no ${row.live} in the page`);
}

// Pictures of one pixel, embedded as data addresses.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
const GIF = 'R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==';
const DATA_PICTURES = [
  { name: 'Markdown picture', markdown: `![一个点](data:image/png;base64,${PNG})`, base64: PNG, extension: 'png' },
  { name: 'HTML picture', markdown: `<img src="data:image/gif;base64,${GIF}" alt="动图">`, base64: GIF, extension: 'gif' },
];

/** Fails on any request the page makes for one of the probes the kept HTML names. */
function watchProbes(page) {
  const probes = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname.startsWith('/probe-')) probes.push(request.url());
  });
  return probes;
}

/** The picture files stored for a note, by extension, with their bytes. */
async function storedPictures(server, noteId) {
  const folder = path.join(server.dataDir, 'qv_assets', 'images', String(noteId));
  const names = await readdir(folder).catch(() => []);
  return Promise.all(names.map(async (name) => ({ name, path: path.join(folder, name), bytes: await readFile(path.join(folder, name)) })));
}

/** Checks that each embedded picture was replaced in `stored` by a stored file with its bytes. */
async function assertPicturesStored(server, noteId, stored, pictures) {
  assert.ok(!stored.includes('data:'), `no embedded picture left:\n${stored.slice(0, 400)}`);
  const files = await storedPictures(server, noteId);
  for (const picture of pictures) {
    const file = files.find((f) => f.name.endsWith(`.${picture.extension}`));
    assert.ok(file, `${picture.name}: a stored .${picture.extension} file (have ${files.map((f) => f.name).join(', ')})`);
    assert.deepEqual(file.bytes, Buffer.from(picture.base64, 'base64'), `${picture.name}: the decoded bytes`);
    assert.ok(stored.includes(`asset://localhost/${encodeURIComponent(file.path)}`), `${picture.name}: the body names ${file.path}`);
  }
}

appTest('HTML the editor has no node for is saved back byte for byte, shown as inert source, and embedded pictures become stored files', async (app) => {
  const { page, server } = app;
  const probes = watchProbes(page);
  const kept = KEPT_HTML.map((row) => row.markdown).join('\n\n');
  const content = `第一段\n\n${kept}\n\n${DATA_PICTURES.map((p) => p.markdown).join('\n\n')}\n\n最后一段`;
  const note = await server.ipc('create_note', { input: { title: '保真', content } });
  await app.open('/');
  await openNote(app, note);
  const body = editorBody(page);
  await body.locator('p', { hasText: '最后一段' }).waitFor();

  // Each row's markup is shown as its source text, never as live HTML.
  const shown = await body.locator('.kept-html').evaluateAll((elements) =>
    elements.map((e) => ({ text: e.textContent, editable: e.getAttribute('contenteditable') })),
  );
  for (const row of KEPT_HTML) {
    for (const source of row.shown) {
      assert.ok(
        shown.some((s) => s.text === source && s.editable === 'false'),
        `${row.name}: ${JSON.stringify(source)} shown as read-only source (shown: ${JSON.stringify(shown.map((s) => s.text))})`,
      );
    }
  }
  await assertNoKeptElements(page);
  // The embedded pictures are shown as pictures.
  await waitFor(async () => (await body.locator('.image-resize-wrapper img').count()) === DATA_PICTURES.length, 'the embedded pictures shown');

  // Typed elsewhere, then saved: every kept byte goes back, each picture now names its file.
  await body.locator('p', { hasText: '第一段' }).click();
  await page.keyboard.press('End');
  await page.keyboard.type('!');
  const stored = await save(app);
  assert.ok(stored.startsWith(`第一段!\n\n${kept}\n\n`), `the kept HTML byte for byte:\n${stored.slice(0, 1200)}`);
  assert.ok(stored.endsWith('\n\n最后一段'), stored.slice(-200));
  await assertPicturesStored(server, note.id, stored, DATA_PICTURES);
  assert.equal((await server.ipc('get_note', { id: note.id })).content, stored);
  await saveScreenshot(page, 'editor-kept-html');

  // Read back and saved again untouched: the same body.
  await app.reload();
  await openNote(app, note);
  await editorBody(page).locator('p', { hasText: '最后一段' }).waitFor();
  assert.equal(await save(app), stored);
  await assertNoKeptElements(page);
  // Nothing the kept HTML names was fetched: a live picture or frame would have asked for it.
  for (const row of KEPT_HTML.filter((r) => r.loads)) {
    assert.deepEqual(probes.filter((url) => new URL(url).pathname === row.loads), [], `${row.name}: ${row.loads} never requested`);
  }
  assert.deepEqual(probes, []);
});

appTest('a note with embedded pictures is not changed by opening it, and each picture is stored once when the note is saved', async (app) => {
  const { page, server } = app;
  const content = `开头 <sup>1</sup>\n\n${DATA_PICTURES.map((p) => p.markdown).join('\n\n')}\n\n结尾`;
  const note = await server.ipc('create_note', { input: { title: '嵌入图片', content } });
  await app.open('/');

  // Opened twice and left untouched: no question on the way out, nothing stored or written.
  const question = leaveQuestion(page).locator('.leave-question-body');
  for (const visit of [1, 2]) {
    await openNote(app, note);
    await waitFor(async () => (await editorBody(page).locator('.image-resize-wrapper img').count()) === DATA_PICTURES.length, 'the embedded pictures shown');
    await page.locator('.sidebar-nav .ant-menu-title-content', { hasText: '标签' }).click();
    await waitFor(async () => app.route() === '/tags' || (await question.count()) > 0, 'the tags page or the question');
    assert.equal(await question.count(), 0, `visit ${visit}: left without a question`);
  }
  assert.deepEqual(app.callsOf('save_note_image', 'update_note'), [], 'nothing stored by opening the note');
  assert.deepEqual(await storedPictures(server, note.id), [], 'no picture file written by opening the note');
  assert.equal((await server.ipc('get_note', { id: note.id })).content, content);

  // Saved as it stands: each picture is stored, and the saved body names its file.
  await openNote(app, note);
  await editorBody(page).locator('p', { hasText: '结尾' }).waitFor();
  const stored = await save(app);
  assert.ok(stored.startsWith('开头 <sup>1</sup>\n\n'), stored.slice(0, 200));
  assert.ok(stored.endsWith('\n\n结尾'), stored.slice(-200));
  await assertPicturesStored(server, note.id, stored, DATA_PICTURES);
  // Saved again: the pictures are in their files already, and nothing more is stored.
  assert.equal(await save(app), stored);
  assert.equal(app.callsOf('save_note_image').length, DATA_PICTURES.length);
  assert.equal((await storedPictures(server, note.id)).length, DATA_PICTURES.length);
  assert.equal((await server.ipc('scan_orphan_images')).count, 0, 'every stored picture is named by the note');
});

// ---------- highlight colours ----------

// Colours as HTML gives them to a highlight: only a colour reaches the page and the stored body.
const COLOURS = [
  { name: 'a colour', color: '#ffd666', kept: true },
  { name: 'a named colour', color: 'lightblue', kept: true },
  { name: 'declarations after a colour', color: 'red;position:fixed;inset:0;z-index:99999', kept: false },
  { name: 'a picture address', color: 'url(/probe-mark.png)', kept: false },
  { name: 'a variable', color: 'var(--cover)', kept: false },
];

const markHtml = (row, index) => `<mark data-color="${row.color}">标${index}</mark>`;

/** Each coloured highlight as the page draws it, and where its text went in the stored body. */
async function assertColours(app, stored) {
  const body = editorBody(app.page);
  for (const [index, row] of COLOURS.entries()) {
    const mark = body.locator('mark', { hasText: `标${index}` });
    await mark.waitFor();
    const drawn = await mark.evaluate((e) => ({ position: getComputedStyle(e).position, style: e.getAttribute('style') ?? '', color: e.getAttribute('data-color') }));
    assert.equal(drawn.position, 'static', `${row.name}: drawn in place`);
    if (row.kept) {
      assert.equal(drawn.color, row.color, row.name);
      assert.ok(new RegExp(`<mark data-color="${row.color}" style="[^"]*">标${index}</mark>`).test(stored), `${row.name}: ${stored}`);
    } else {
      assert.equal(drawn.color, null, `${row.name}: no colour`);
      assert.ok(!/position|url|var\(/.test(drawn.style), `${row.name}: style ${drawn.style}`);
      assert.ok(stored.includes(`<mark>标${index}</mark>`), `${row.name}: ${stored}`);
    }
  }
}

appTest('a highlight colour read from a note body is only ever a colour', async (app) => {
  const { page, server } = app;
  const probes = watchProbes(page);
  const content = `颜色：${COLOURS.map(markHtml).join(' ')}\n\n尾`;
  const note = await server.ipc('create_note', { input: { title: '高亮颜色', content } });
  await app.open('/');
  await openNote(app, note);
  await editorBody(page).locator('p', { hasText: '尾' }).last().click();
  await page.keyboard.press('End');
  await page.keyboard.type('。');
  await assertColours(app, await save(app));
  assert.deepEqual(probes, []);
});

appTest('a highlight colour in pasted HTML is only ever a colour', async (app) => {
  const { page, server } = app;
  const probes = watchProbes(page);
  const note = await server.ipc('create_note', { input: { title: '粘贴高亮', content: '粘贴在这里' } });
  await app.open('/');
  await openNote(app, note);
  const body = editorBody(page);
  await body.locator('p', { hasText: '粘贴在这里' }).click();
  await page.keyboard.press('End');
  await body.evaluate((element, html) => {
    const data = new DataTransfer();
    data.setData('text/html', html);
    data.setData('text/plain', 'plain');
    element.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, `<p>${COLOURS.map(markHtml).join(' ')}</p>`);
  await assertColours(app, await save(app));
  assert.deepEqual(probes, []);
});

/** A model service on the loopback that answers every chat with `answer`, in Ollama's protocol. */
async function answeringModel(answer) {
  const server = createServer(async (req, res) => {
    for await (const _ of req);
    res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
    res.write(`${JSON.stringify({ message: { role: 'assistant', content: answer }, done: false })}\n`);
    res.end(`${JSON.stringify({ message: { role: 'assistant', content: '' }, done: true })}\n`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, stop: () => new Promise((resolve) => server.close(resolve)) };
}

appTest('a highlight colour in an AI answer put in as HTML is only ever a colour', async (app) => {
  const { page, server } = app;
  const probes = watchProbes(page);
  const model = await answeringModel(`<p>${COLOURS.map(markHtml).join(' ')}</p>`);
  try {
    await server.ipc('create_ai_model', { input: { name: '本地模型', provider: 'ollama', api_url: model.url, model_id: 'qwen2.5:7b' } });
    const [added] = (await server.ipc('list_ai_models')).filter((m) => m.name === '本地模型');
    await server.ipc('set_default_ai_model', { id: added.id });
    const note = await server.ipc('create_note', { input: { title: 'AI 高亮', content: '要改写的一段文字。' } });
    await app.open('/');
    await openNote(app, note);
    const body = editorBody(page);
    await body.locator('p', { hasText: '要改写的一段文字。' }).waitFor();
    await body.focus();
    await page.keyboard.press('Control+Home');
    await page.keyboard.press('Shift+End');
    const popup = page.locator('.ai-write-popup');
    await popup.getByRole('button', { name: '改写' }).click();
    await popup.getByRole('button', { name: '替换' }).click();
    await assertColours(app, await save(app));
    assert.deepEqual(probes, []);
  } finally {
    await model.stop();
  }
});
