// Helpers shared by the suites of the note editor.
import { waitForNoteTitle } from './harness.mjs';

/** Opens a note's page and waits for its title and its editor. */
export async function openNote(app, note) {
  await app.go(`/notes/${note.id}`);
  await waitForNoteTitle(app.page, note.title);
  await app.page.locator('.note-editor-content').waitFor();
}

/** The editable body of the note editor. */
export function editorBody(page) {
  return page.locator('.note-editor-content');
}

/** Saves with Ctrl+S and returns the body that was sent, once the save has been reported. */
export async function saveNote(app) {
  const since = app.calls.length;
  await app.page.keyboard.press('Control+s');
  const update = await app.waitForCall('update_note', since);
  await app.message('保存成功').waitFor();
  return update.args.input.content;
}
