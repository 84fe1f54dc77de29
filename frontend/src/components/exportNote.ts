import { exportSingleNote } from '../api/commands';
import { saveFileDialog } from '../api/platform';
import type { Note } from '../api/types';
import { exportFileStem } from './text';

interface Messages {
  success(text: string): unknown;
  error(text: string): unknown;
}

/**
 * Exports one note as a Markdown file: the save dialog proposes the note's title as the file
 * name; a chosen path is written by the backend, a cancelled dialog does nothing.
 */
export async function exportNoteToFile(note: Pick<Note, 'id' | 'title'>, message: Messages): Promise<void> {
  try {
    const path = await saveFileDialog({ defaultPath: `${exportFileStem(note.title)}.md`, filters: [{ name: 'Markdown', extensions: ['md'] }] });
    if (!path) return;
    await exportSingleNote(note.id, path);
    message.success('导出成功');
  } catch (err) {
    message.error(`导出失败: ${String(err)}`);
  }
}
