import { App } from 'antd';
import { useCallback } from 'react';
import { useNavigate } from 'react-router';
import { getNote, openMarkdownFile } from '../api/commands';
import type { OpenMarkdownChoice } from '../api/types';
import { leaveBy } from '../components/saving/unsavedEdits';
import { useUiStore } from '../stores/ui';
import { askFileOrNote } from './FileOrNoteQuestion';

/** The file's name as the question names it: the last part of its path. */
export function fileNameOf(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).at(-1) ?? path;
}

/**
 * Opens a Markdown file as a note (an existing note linked to the file is brought up to date)
 * and shows it in the editor. `failure` words the error for the caller. Unsaved edits of the
 * page are saved or dropped first: bringing the note up to date may write the very note that
 * is being edited; they are unsaved edits again when nothing is opened ("取消", a failure). A
 * note whose body was changed in the program since it last took the file's text is not replaced
 * unasked: when the file changed too, the user chooses between the two.
 */
export function useOpenMarkdown(): (path: string, failure: (error: string) => string) => Promise<void> {
  const { message, modal } = App.useApp();
  const navigate = useNavigate();
  const bumpNotesRefresh = useUiStore((s) => s.bumpNotesRefresh);
  const reloadNote = useUiStore((s) => s.reloadNote);
  return useCallback(
    async (path, failure) => {
      await leaveBy(async () => {
        try {
          let result = await openMarkdownFile(path);
          let choice: OpenMarkdownChoice | null = null;
          if (result.conflict) {
            const note = await getNote(result.noteId);
            choice = await askFileOrNote(modal, note.title, fileNameOf(path));
            if (choice === null) return false;
            result = await openMarkdownFile(path, choice);
          }
          if (result.wasSynced) {
            message.info(choice === 'replace' ? '已用 md 文件的内容替换笔记，原来的内容在回收站' : '已根据最新 md 文件同步笔记内容');
          }
          bumpNotesRefresh();
          reloadNote(result.noteId);
          navigate(`/notes/${result.noteId}`);
          return true;
        } catch (err) {
          message.error(failure(String(err)));
          return false;
        }
      });
    },
    [message, modal, navigate, bumpNotesRefresh, reloadNote],
  );
}
