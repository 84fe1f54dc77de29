import assert from 'node:assert/strict';
import { appTest, saveScreenshot, typeInOneTask, waitFor, waitForNoteTitle } from './harness.mjs';

async function seedNotes(server, notes) {
  const ids = [];
  for (const { title, content = '' } of notes) ids.push((await server.ipc('create_note', { input: { title, content } })).id);
  return ids;
}

const searches = (app, since = 0) => app.calls.slice(since).filter((c) => c.cmd === 'search_notes').map((c) => c.args);

appTest('full-text hits show their marks while markup inside a note stays text', async (app) => {
  const { page, server } = app;
  const [rust] = await seedNotes(server, [
    { title: 'Rust 入门', content: 'Rust 笔记 <img src=x onerror="window.__pwned=1"> 以及 <b>粗体</b> 与 <script>window.__pwned=2</script>' },
    { title: '别的', content: '与搜索无关' },
  ]);
  await app.open('/search');
  await page.getByText('输入关键词搜索笔记内容').waitFor();

  // Letters typed in quick succession send one search, for all of them.
  await typeInOneTask(page.getByPlaceholder('输入搜索关键词...'), 'Rust');
  await page.getByText('找到 1 条结果').waitFor();
  assert.deepEqual(searches(app), [{ query: 'Rust' }], 'one search, without a limit');

  const snippet = page.locator('.search-result-snippet');
  assert.deepEqual(await snippet.locator('mark').allTextContents(), ['Rust']);
  const text = await snippet.textContent();
  assert.match(text, /<img src=x onerror="window.__pwned=1">/);
  assert.match(text, /<b>粗体<\/b>/);
  assert.equal(await snippet.locator('img, b, script').count(), 0, 'no element came from the note');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('.search-result-title').textContent(), 'Rust 入门');
  assert.match(await page.locator('.search-result-date').textContent(), /^\d{4}-\d\d-\d\d$/);
  await saveScreenshot(page, 'search-fulltext');

  await page.locator('.search-result').click();
  await waitFor(() => app.route() === `/notes/${rust}`, 'the note opened');
  await waitForNoteTitle(page, 'Rust 入门');

  // The editor keeps the picture with its event handler as written and shows it as source, never
  // as an element: the handler is neither parsed nor run.
  const kept = page.locator('.ProseMirror .kept-html');
  await waitFor(async () => (await kept.allTextContents()).some((t) => t.includes('onerror="window.__pwned=1"')),
    "the note's picture shown as its source");
  assert.equal(await page.locator('.ProseMirror img[onerror]').count(), 0, 'no element with a handler in the editor');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

appTest('a substring the index does not hold is found by the fallback with its own marks', async (app) => {
  const { page, server } = app;
  await seedNotes(server, [
    { title: '计划', content: '<p>这是我的学习计划表，里面有 &lt;b&gt; 这样的字样</p><p>学习要坚持</p>' },
    { title: '其他', content: '没有' },
  ]);
  await app.open('/search');
  await page.getByPlaceholder('输入搜索关键词...').fill('学习');
  await page.getByText('找到 1 条结果').waitFor();
  const snippet = page.locator('.search-result-snippet');
  assert.deepEqual(await snippet.locator('mark').allTextContents(), ['学习', '学习']);
  assert.equal(await snippet.textContent(), '这是我的学习计划表，里面有 &lt;b&gt; 这样的字样学习要坚持');
  await saveScreenshot(page, 'search-fallback');

  // No hit: the empty state names the text; clearing returns to the hint.
  await page.getByPlaceholder('输入搜索关键词...').fill('不存在的词');
  await page.getByText('未找到与 "不存在的词" 相关的笔记').waitFor();
  await page.locator('.search-box .ant-input-clear-icon').click();
  await page.getByText('输入关键词搜索笔记内容').waitFor();
});

appTest('the q parameter is searched at once when the page opens; blanks search nothing', async (app) => {
  const { page, server } = app;
  await seedNotes(server, [{ title: 'Alpha', content: 'alpha beta' }]);
  await app.open('/search?q=%20%20');
  await page.getByText('输入关键词搜索笔记内容').waitFor();
  assert.equal(await page.getByPlaceholder('输入搜索关键词...').inputValue(), '');

  // A q that arrives while the page is shown is not read; a fresh visit reads it.
  await app.go(`/search?q=alpha`);
  await app.go('/');
  await page.locator('.search-page').waitFor({ state: 'detached' });
  await app.go(`/search?q=${encodeURIComponent(' alpha ')}`);
  await page.getByText('找到 1 条结果').waitFor();
  assert.equal(await page.getByPlaceholder('输入搜索关键词...').inputValue(), 'alpha');
  // Only the fresh visit searched: the blanks did not, nor the q that arrived while it was shown.
  assert.deepEqual(searches(app), [{ query: 'alpha' }]);

  // Typing searches the trimmed text; the button searches it again through the same wait.
  let since = app.calls.length;
  await page.getByPlaceholder('输入搜索关键词...').fill(' beta');
  await waitFor(() => searches(app, since).length === 1, 'the typed search');
  await page.getByText('找到 1 条结果').waitFor();
  since = app.calls.length;
  await page.getByRole('button', { name: '搜索', exact: true }).click();
  await waitFor(() => searches(app, since).length === 1, 'the button search');
  assert.deepEqual(searches(app, since), [{ query: 'beta' }]);
});
