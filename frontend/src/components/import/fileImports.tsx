// The PDF and Word imports as the new-note dialog and the settings page run them: choose the
// files, keep a loading message up while they are imported one after another, then report the
// successes as a message and the failures in one warning dialog.
import { Typography, type App } from 'antd';
import { getConverterStatus, importPdfs } from '../../api/commands';
import { openFilesDialog } from '../../api/platform';
import type { Id } from '../../api/types';
import { errorText, fileNameOf, importWordFiles, isLegacyDoc } from './wordImport';

/** The page's message and modal functions (App.useApp()), so feedback follows the theme. */
export type ImportFeedback = Pick<ReturnType<typeof App.useApp>, 'message' | 'modal'>;

/** A warning dialog listing one failure per line, small and in the danger colour. */
export function showImportFailures(feedback: ImportFeedback, title: string, lines: string[]): void {
  feedback.modal.warning({
    title,
    width: 520,
    content: (
      <div className="import-failures">
        {lines.map((line, i) => (
          <div key={i}>
            <Typography.Text type="danger" style={{ fontSize: 12 }}>
              {line}
            </Typography.Text>
          </div>
        ))}
      </div>
    ),
  });
}

interface PerFileResult {
  sourcePath: string;
  noteId: Id | null;
  error: string | null;
}

/** The texts of one kind of file import; they differ between the dialog and the settings page. */
export interface FileImportTexts {
  loading(count: number): string;
  success(count: number): string;
  failures(count: number): string;
}

export const PDF_TEXTS: FileImportTexts = {
  loading: (n) => `正在导入 ${n} 个 PDF...`,
  success: (n) => `成功导入 ${n} 个 PDF`,
  failures: (n) => `${n} 个 PDF 导入失败`,
};

/**
 * Runs `work` behind the loading message and reports its per-file results. Resolves true when
 * the import ran to its end (whatever each file's outcome), false when nothing was chosen or the
 * call failed.
 */
async function importChosen(
  feedback: ImportFeedback,
  paths: string[],
  texts: FileImportTexts,
  work: () => Promise<PerFileResult[]>,
): Promise<boolean> {
  const hide = feedback.message.loading(texts.loading(paths.length), 0);
  let results: PerFileResult[];
  try {
    results = await work();
  } catch (err) {
    feedback.message.error(`导入失败: ${errorText(err)}`);
    return false;
  } finally {
    hide();
  }
  const imported = results.filter((r) => r.noteId !== null).length;
  const failed = results.filter((r) => r.noteId === null);
  if (imported > 0) feedback.message.success(texts.success(imported));
  if (failed.length > 0) {
    showImportFailures(
      feedback,
      texts.failures(failed.length),
      failed.map((r) => `${fileNameOf(r.sourcePath)}: ${r.error ?? ''}`),
    );
  }
  return true;
}

async function chooseFiles(feedback: ImportFeedback, name: string, extensions: string[]): Promise<string[] | null> {
  try {
    const paths = await openFilesDialog([{ name, extensions }]);
    return paths && paths.length > 0 ? paths : null;
  } catch (err) {
    feedback.message.error(`导入失败: ${errorText(err)}`);
    return null;
  }
}

/** PDF documents, one note each, into `folderId`. */
export async function importPdfFiles(feedback: ImportFeedback, folderId: Id | null): Promise<boolean> {
  const paths = await chooseFiles(feedback, 'PDF', ['pdf']);
  if (!paths) return false;
  return importChosen(feedback, paths, PDF_TEXTS, () => importPdfs(paths, folderId));
}

export interface WordImportOptions {
  texts: FileImportTexts;
  /** Refuse the whole choice when it holds a .doc and no converter is installed. */
  refuseDocWithoutConverter: boolean;
}

/**
 * Word documents, one note each, into `folderId`. Legacy .doc files are offered only when a
 * converter is installed.
 */
export async function importWordDocuments(
  feedback: ImportFeedback,
  folderId: Id | null,
  { texts, refuseDocWithoutConverter }: WordImportOptions,
): Promise<boolean> {
  const status = await getConverterStatus().catch(() => 'none' as const);
  const paths = await chooseFiles(feedback, 'Word', status === 'none' ? ['docx'] : ['docx', 'doc']);
  if (!paths) return false;
  if (refuseDocWithoutConverter && status === 'none' && paths.some(isLegacyDoc)) {
    feedback.modal.warning({
      title: '.doc 暂不可用',
      content: '未检测到 LibreOffice 或 Microsoft Office / WPS。安装后可导入 .doc。',
    });
    return false;
  }
  return importChosen(feedback, paths, texts, () => importWordFiles(paths, folderId));
}
