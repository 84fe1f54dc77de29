import { App } from 'antd';
import { useCallback } from 'react';
import { useNavigate } from 'react-router';
import { openMarkdownFile } from '../api/commands';
import { confirmLeaving } from '../components/saving/unsavedEdits';
import { useUiStore } from '../stores/ui';

/**
 * Opens a Markdown file as a note (an existing note linked to the file is brought up to date)
 * and shows it in the editor. `failure` words the error for the caller. Unsaved edits of the
 * page are saved or dropped first: bringing the note up to date may write the very note that
 * is being edited, which is then shown as the file has it.
 */
export function useOpenMarkdown(): (path: string, failure: (error: string) => string) => Promise<void> {
  const { message } = App.useApp();
  const navigate = useNavigate();
  const bumpNotesRefresh = useUiStore((s) => s.bumpNotesRefresh);
  const reloadNote = useUiStore((s) => s.reloadNote);
  return useCallback(
    async (path, failure) => {
      if (!(await confirmLeaving())) return;
      try {
        const result = await openMarkdownFile(path);
        if (result.wasSynced) message.info('已根据最新 md 文件同步笔记内容');
        bumpNotesRefresh();
        reloadNote(result.noteId);
        navigate(`/notes/${result.noteId}`);
      } catch (err) {
        message.error(failure(String(err)));
      }
    },
    [message, navigate, bumpNotesRefresh, reloadNote],
  );
}
