import { FilePdfOutlined, FileWordOutlined, FolderOpenOutlined } from '@ant-design/icons';
import { App, Button, Card, Select } from 'antd';
import { useState } from 'react';
import { importSelectedFiles, scanMarkdownFolder } from '../../api/commands';
import { onBackendEvent } from '../../api/events';
import { openFolderDialog } from '../../api/platform';
import type { Id, ImportProgress, ImportResult, ScannedFile } from '../../api/types';
import { importPdfFiles, importWordDocuments } from '../../components/import/fileImports';
import type { FolderOption } from '../editor/NoteMetaBar';
import { ImportSelectionDialog } from './ImportSelectionDialog';
import { RunProgress, RunResult } from './RunStatus';
import { listedErrors } from './settingsText';

const WORD_TEXTS = {
  loading: (n: number) => `正在导入 ${n} 个 Word...`,
  success: (n: number) => `成功导入 ${n} 个 Word`,
  failures: (n: number) => `${n} 个 Word 导入失败`,
};

/** Markdown folders scanned and imported with progress; PDF and Word documents chosen one by one. */
export function ImportCard({ folders }: { folders: FolderOption[] }) {
  const feedback = App.useApp();
  const { message } = feedback;
  const [folderId, setFolderId] = useState<Id | null>(null);
  const [scanning, setScanning] = useState(false);
  const [importing, setImporting] = useState(false);
  const [scanned, setScanned] = useState<ScannedFile[]>([]);
  const [choosing, setChoosing] = useState(false);
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  const [result, setResult] = useState<ImportResult | null>(null);

  const scanFolder = async () => {
    let dir: string | null;
    try {
      dir = await openFolderDialog('选择 Markdown 文件夹');
    } catch (err) {
      message.error(`扫描失败: ${String(err)}`);
      return;
    }
    if (!dir) return;
    setResult(null);
    setScanning(true);
    try {
      const files = await scanMarkdownFolder(dir);
      if (files.length === 0) {
        message.info('该文件夹下没有 .md 文件');
        return;
      }
      setScanned(files);
      setChoosing(true);
    } catch (err) {
      message.error(`扫描失败: ${String(err)}`);
    } finally {
      setScanning(false);
    }
  };

  const importChosen = async (paths: string[]) => {
    setChoosing(false);
    setProgress(null);
    setResult(null);
    setImporting(true);
    // Registered before the call, so that no event of this import is missed.
    const stop = await Promise.all([
      onBackendEvent('import:progress', setProgress),
      onBackendEvent('import:done', setResult),
    ]);
    try {
      const outcome = await importSelectedFiles(paths, folderId);
      setResult(outcome);
      if (outcome.imported > 0) message.success(`成功导入 ${outcome.imported} 篇笔记`);
    } catch (err) {
      message.error(`导入失败: ${String(err)}`);
    } finally {
      for (const unlisten of stop) unlisten();
      setImporting(false);
    }
  };

  const { shown, more } = listedErrors(result?.errors ?? []);

  return (
    <Card title="导入笔记" className="settings-card">
      <p className="settings-card-text">支持三种导入方式：从文件夹批量扫描 .md 文件；从本地选择 PDF 或 Word 文档。</p>
      <div className="settings-actions">
        <Select
          allowClear
          className="settings-folder-select"
          placeholder="导入到文件夹（可选）"
          options={folders}
          value={folderId ?? undefined}
          onChange={(value?: Id) => setFolderId(value ?? null)}
          aria-label="导入到文件夹"
        />
        <Button
          type="primary"
          icon={<FolderOpenOutlined />}
          loading={scanning || importing}
          onClick={() => void scanFolder()}
        >
          扫描 Markdown 文件夹
        </Button>
        <Button icon={<FilePdfOutlined />} onClick={() => void importPdfFiles(feedback, folderId)}>
          导入 PDF
        </Button>
        <Button
          icon={<FileWordOutlined />}
          onClick={() =>
            void importWordDocuments(feedback, folderId, { texts: WORD_TEXTS, refuseDocWithoutConverter: false })
          }
        >
          导入 Word
        </Button>
      </div>

      {importing && progress && <RunProgress progress={progress} verb="正在导入" />}
      {result && (
        <RunResult
          title={`导入完成: ${result.imported} 篇成功, ${result.skipped} 篇跳过`}
          errors={shown}
          more={more}
          onClose={() => setResult(null)}
        />
      )}

      <ImportSelectionDialog
        open={choosing}
        files={scanned}
        onCancel={() => setChoosing(false)}
        onConfirm={(paths) => void importChosen(paths)}
      />
    </Card>
  );
}
