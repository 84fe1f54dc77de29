import assert from 'node:assert/strict';
import { appTest, waitForNoteTitle, waitFor } from './harness.mjs';

const editorCode = /^\/assets\/NoteEditor(Page)?-[\w-]+\.js$/;

appTest("the editor's code is fetched while the program is idle after start, before any note opens", async (app) => {
  const { page, server } = app;
  const note = await server.ipc('create_note', { input: { title: '空闲时预取', content: '正文' } });
  const fetched = [];
  page.on('requestfinished', (request) => {
    const { pathname } = new URL(request.url());
    if (editorCode.test(pathname)) fetched.push(pathname);
  });
  await app.open('/');
  // The page and the editor component both, with no note opened meanwhile.
  await waitFor(() => new Set(fetched.map((p) => p.replace(/-[\w-]+\.js$/, ''))).size === 2, "the editor's code");
  assert.equal(app.route(), '/');

  // Opening a note then fetches none of it again.
  const before = fetched.length;
  await app.go(`/notes/${note.id}`);
  await waitForNoteTitle(page, '空闲时预取');
  assert.equal(fetched.length, before);
});
