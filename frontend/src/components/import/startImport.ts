import { importSelectedFiles } from '../../api/commands';
import { openFilesDialog } from '../../api/platform';
import { importPdfFiles, importWordDocuments, showImportFailures, type ImportFeedback } from './fileImports';
import { errorText } from './wordImport';

export type ImportKind = 'markdown' | 'pdf' | 'word';

const WORD_TEXTS = {
  loading: (n: number) => `正在导入 ${n} 个 Word 文件...`,
  success: (n: number) => `成功导入 ${n} 个 Word 文件`,
  failures: (n: number) => `${n} 个 Word 文件导入失败`,
};

/** Markdown files through one backend call; the dialog shows no progress of it. */
async function importMarkdownFiles(feedback: ImportFeedback): Promise<boolean> {
  let paths: string[] | null;
  try {
    paths = await openFilesDialog([{ name: 'Markdown', extensions: ['md', 'markdown'] }]);
  } catch (err) {
    feedback.message.error(`导入失败: ${errorText(err)}`);
    return false;
  }
  if (!paths || paths.length === 0) return false;
  const hide = feedback.message.loading(`正在导入 ${paths.length} 个 Markdown 文件...`, 0);
  try {
    const result = await importSelectedFiles(paths, null);
    hide();
    if (result.imported > 0) {
      feedback.message.success(
        `成功导入 ${result.imported} 篇` + (result.skipped > 0 ? `，跳过 ${result.skipped} 篇` : ''),
      );
    } else if (result.skipped > 0) {
      feedback.message.warning(`全部 ${result.skipped} 篇已跳过`);
    }
    if (result.errors.length > 0) {
      showImportFailures(feedback, `${result.errors.length} 个文件导入失败`, result.errors);
    }
    return true;
  } catch (err) {
    hide();
    feedback.message.error(`导入失败: ${errorText(err)}`);
    return false;
  }
}

/**
 * Imports files of one kind into no folder, from the new-note dialog's import cards. Resolves
 * true once an import has run (even when some files failed), so the dialog can close and the
 * lists reload; false when nothing was chosen, nothing could be imported, or the call failed.
 */
export function startImport(kind: ImportKind, feedback: ImportFeedback): Promise<boolean> {
  switch (kind) {
    case 'markdown':
      return importMarkdownFiles(feedback);
    case 'pdf':
      return importPdfFiles(feedback, null);
    case 'word':
      return importWordDocuments(feedback, null, { texts: WORD_TEXTS, refuseDocWithoutConverter: true });
  }
}
