import { ExportOutlined, ImportOutlined } from '@ant-design/icons';
import { App, Button, Space } from 'antd';
import { useState } from 'react';
import { syncExportToFile, syncImportFromFile } from '../../../api/commands';
import { openFileDialog, saveFileDialog } from '../../../api/platform';
import type { ImportMode, SyncScope } from '../../../api/types';
import { useFailureReport } from '../../../components/useFailureReport';
import { confirmImport } from './confirmImport';
import { assetCount, defaultPackageFileName, manifestSummary } from './syncText';

const ZIP_FILTER = [{ name: 'ZIP', extensions: ['zip'] }];

/** Exports the library into a package file of the user's choice, and imports one back. */
export function LocalZipSection({
  scope,
  mode,
  onRunFinished,
}: {
  scope: SyncScope;
  mode: ImportMode;
  onRunFinished(): void;
}) {
  const { message, modal } = App.useApp();
  const reportFailure = useFailureReport();
  const [exporting, setExporting] = useState(false);
  const [importing, setImporting] = useState(false);

  const exportPackage = async () => {
    const target = await saveFileDialog({ defaultPath: defaultPackageFileName(), filters: ZIP_FILTER }).catch(
      (err) => (reportFailure('导出失败: ', err), null),
    );
    if (!target) return;
    setExporting(true);
    try {
      const { stats } = await syncExportToFile(scope, target);
      message.success(`已导出：${stats.notesCount} 条笔记 / ${assetCount(stats)} 个资产`);
    } catch (err) {
      reportFailure('导出失败: ', err);
    } finally {
      setExporting(false);
    }
    // A failed run is in the history too.
    onRunFinished();
  };

  const importPackage = async () => {
    const source = await openFileDialog(ZIP_FILTER).catch((err) => (reportFailure('导入失败: ', err), null));
    if (!source) return;
    if (!(await confirmImport(modal, mode, { kind: 'zip' }))) return;
    setImporting(true);
    try {
      const manifest = await syncImportFromFile(source, mode);
      message.success(`已导入：来自 ${manifestSummary(manifest)}`);
    } catch (err) {
      reportFailure('导入失败: ', err);
    } finally {
      setImporting(false);
    }
    onRunFinished();
  };

  return (
    <Space wrap>
      <Button type="primary" icon={<ExportOutlined />} loading={exporting} onClick={() => void exportPackage()}>
        导出到 ZIP
      </Button>
      <Button icon={<ImportOutlined />} loading={importing} onClick={() => void importPackage()}>
        从 ZIP 导入
      </Button>
    </Space>
  );
}
