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
