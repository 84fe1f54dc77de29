import { ExportOutlined } from '@ant-design/icons';
import { App, Button, Card, Select } from 'antd';
import { useState } from 'react';
import { exportNotes } from '../../api/commands';
import { onBackendEvent } from '../../api/events';
import { openFolderDialog } from '../../api/platform';
import type { ExportProgress, ExportResult, Id } from '../../api/types';
import type { FolderOption } from '../editor/NoteMetaBar';
import { RunProgress, RunResult } from './RunStatus';
import { listedErrors } from './settingsText';

/** Every note, or one folder's, written out as Markdown files in folders of their own. */
export function ExportCard({ folders }: { folders: FolderOption[] }) {
  const { message } = App.useApp();
  const [folderId, setFolderId] = useState<Id | null>(null);
  const [exporting, setExporting] = useState(false);
  const [progress, setProgress] = useState<ExportProgress | null>(null);
  const [result, setResult] = useState<ExportResult | null>(null);

  const run = async () => {
    let outputDir: string | null;
    try {
      outputDir = await openFolderDialog('选择导出目录');
    } catch (err) {
      message.error(`导出失败: ${String(err)}`);
      return;
    }
    if (!outputDir) return;
    setProgress(null);
    setResult(null);
    setExporting(true);
    // Registered before the call, so that no event of this export is missed.
    const stop = await Promise.all([
      onBackendEvent('export:progress', setProgress),
      onBackendEvent('export:done', setResult),
    ]);
    try {
      const outcome = await exportNotes(outputDir, folderId);
      setResult(outcome);
      if (outcome.exported > 0) message.success(`成功导出 ${outcome.exported} 篇笔记到 ${outcome.output_dir}`);
    } catch (err) {
      message.error(`导出失败: ${String(err)}`);
    } finally {
      for (const unlisten of stop) unlisten();
      setExporting(false);
    }
  };

  return (
    <Card title="导出 Markdown" className="settings-card">
      <p className="settings-card-text">将笔记导出为 Markdown 文件，按文件夹结构组织。便于备份或迁移到其他笔记工具。</p>
      <div className="settings-actions">
        <Select
          allowClear
          className="settings-folder-select"
          placeholder="导出指定文件夹（可选，默认全部）"
          options={folders}
          value={folderId ?? undefined}
          onChange={(value?: Id) => setFolderId(value ?? null)}
          aria-label="导出文件夹"
        />
        <Button type="primary" icon={<ExportOutlined />} loading={exporting} onClick={() => void run()}>
          选择导出目录
        </Button>
      </div>
      {exporting && progress && <RunProgress progress={progress} verb="正在导出" />}
      {result && (
        <RunResult
          title={`导出完成: ${result.exported} 篇笔记`}
          errors={listedErrors(result.errors).shown}
          onClose={() => setResult(null)}
        />
      )}
    </Card>
  );
}
