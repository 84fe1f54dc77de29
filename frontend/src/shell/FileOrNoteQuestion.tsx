import { Button } from 'antd';
import type { OpenMarkdownChoice } from '../api/types';
import type { ModalApi } from '../components/modalApi';

/** Every text of the question asked when a linked note and its Markdown file both changed. */
export const FILE_OR_NOTE_TEXTS = {
  title: '笔记和文件都改过了',
  body: (note: string, file: string) => `「${note}」在 Cairnote 里保存过修改，${file} 之后也改过了。要用文件的内容替换笔记吗？`,
  replaceHint: '用文件替换：笔记换成文件里的内容，笔记原来的内容放进回收站，可以从那里恢复。',
  keepHint: '保留笔记：笔记不变，这一版文件以后不再提示。',
  cancel: '取消',
  replace: '用文件替换',
  keep: '保留笔记',
} as const;

/**
 * Asks which text the note keeps: the file's ("用文件替换") or its own ("保留笔记"); null when
 * the user answered neither ("取消", Escape, the close button), and nothing is opened.
 */
export function askFileOrNote(modal: ModalApi, note: string, file: string): Promise<OpenMarkdownChoice | null> {
  return new Promise((resolve) => {
    let answered = false;
    const answer = (choice: OpenMarkdownChoice | null) => {
      if (answered) return;
      answered = true;
      dialog.destroy();
      resolve(choice);
    };
    const dialog = modal.confirm({
      title: FILE_OR_NOTE_TEXTS.title,
      className: 'file-or-note-question',
      width: 460,
      closable: true,
      content: (
        <div className="file-or-note-body">
          <p>{FILE_OR_NOTE_TEXTS.body(note, file)}</p>
          <p className="file-or-note-hint">{FILE_OR_NOTE_TEXTS.replaceHint}</p>
          <p className="file-or-note-hint">{FILE_OR_NOTE_TEXTS.keepHint}</p>
        </div>
      ),
      onCancel: () => answer(null),
      footer: (
        <div className="file-or-note-footer">
          <Button onClick={() => answer(null)}>{FILE_OR_NOTE_TEXTS.cancel}</Button>
          <Button onClick={() => answer('replace')}>{FILE_OR_NOTE_TEXTS.replace}</Button>
          <Button type="primary" autoFocus onClick={() => answer('keep')}>
            {FILE_OR_NOTE_TEXTS.keep}
          </Button>
        </div>
      ),
    });
  });
}
