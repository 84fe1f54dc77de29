import { ClearOutlined, EyeOutlined, SearchOutlined } from '@ant-design/icons';
import { Alert, App, Button, Card, Modal, Popconfirm } from 'antd';
import { useState, type ReactElement } from 'react';
import { assetUrl } from '../../api/asset';
import { cleanOrphanImages, scanOrphanImages } from '../../api/commands';
import type { OrphanImageScan } from '../../api/types';
import { fileNameOf } from '../../components/import/wordImport';
import { megabytes } from './settingsText';

function CleanConfirm({
  title,
  count,
  onConfirm,
  children,
}: {
  title: string;
  count: number;
  onConfirm(): Promise<unknown>;
  children: ReactElement;
}) {
  return (
    <Popconfirm
      title={title}
      description={`将删除 ${count} 个文件，不可撤销。`}
      okText="删除"
      cancelText="取消"
      okButtonProps={{ danger: true }}
      onConfirm={onConfirm}
    >
      {children}
    </Popconfirm>
  );
}

/** Pictures no note refers to any more: found on demand, looked at, and deleted. */
export function MaintenanceCard() {
  const { message } = App.useApp();
  const [scan, setScan] = useState<OrphanImageScan | null>(null);
  const [scanning, setScanning] = useState(false);
  const [previewOpen, setPreviewOpen] = useState(false);

  const runScan = async () => {
    setScanning(true);
    try {
      setScan(await scanOrphanImages());
    } catch (err) {
      message.error(`扫描失败: ${String(err)}`);
    } finally {
      setScanning(false);
    }
  };

  /** Resolves true when the clean-up ran; it then scans again. */
  const clean = async (): Promise<boolean> => {
    if (!scan || scan.paths.length === 0) return false;
    try {
      const outcome = await cleanOrphanImages(scan.paths);
      const freed = megabytes(outcome.freedBytes);
      if (outcome.failed.length > 0) {
        message.warning(`清理完成：删除 ${outcome.deleted} 个，失败 ${outcome.failed.length} 个，释放 ${freed} MB`);
      } else {
        message.success(`清理完成：删除 ${outcome.deleted} 个文件，释放 ${freed} MB`);
      }
    } catch (err) {
      message.error(`清理失败: ${String(err)}`);
      return false;
    }
    await runScan();
    return true;
  };

  const listed = scan?.paths.length ?? 0;

  return (
    <Card title="维护" className="settings-card">
      <div className="settings-row">
        <div className="settings-row-text">
          <div className="settings-hint">笔记删掉图片后，磁盘上的文件不会自动删，用这里手动清理</div>
        </div>
        <Button icon={<SearchOutlined />} loading={scanning} onClick={() => void runScan()}>
          扫描孤儿图片
        </Button>
      </div>

      {scan && scan.count === 0 && <Alert className="settings-result" type="success" showIcon title="没有孤儿图片，磁盘干净" />}
      {scan && scan.count > 0 && (
        <Alert
          className="settings-result orphan-banner"
          type="warning"
          showIcon
          title={
            `发现 ${scan.count} 张孤儿图片，共 ${megabytes(scan.totalBytes)} MB` +
            (scan.truncated ? '（列表已截断至前 500 条，可多次清理）' : '')
          }
          action={
            <span className="orphan-actions">
              <Button size="small" icon={<EyeOutlined />} onClick={() => setPreviewOpen(true)}>
                查看
              </Button>
              <CleanConfirm title="确认清理？" count={listed} onConfirm={clean}>
                <Button size="small" danger icon={<ClearOutlined />}>
                  立即清理
                </Button>
              </CleanConfirm>
            </span>
          }
        />
      )}

      <Modal
        open={previewOpen && scan !== null}
        title={`孤儿图片预览（${listed} / ${scan?.count ?? 0}）`}
        width={760}
        onCancel={() => setPreviewOpen(false)}
        styles={{ body: { maxHeight: '60vh', overflowY: 'auto' } }}
        className="orphan-preview"
        footer={[
          <Button key="close" onClick={() => setPreviewOpen(false)}>
            关闭
          </Button>,
          <CleanConfirm
            key="clean"
            title="确认清理这些图片？"
            count={listed}
            onConfirm={async () => {
              if (await clean()) setPreviewOpen(false);
            }}
          >
            <Button danger icon={<ClearOutlined />}>
              立即清理
            </Button>
          </CleanConfirm>,
        ]}
      >
        {scan?.truncated && (
          <Alert
            className="orphan-preview-note"
            type="info"
            showIcon
            title={`共 ${scan.count} 张孤儿图片，仅预览前 ${listed} 张。清理后会重新扫描剩余文件。`}
          />
        )}
        <div className="orphan-grid">
          {scan?.paths.map((path) => (
            <figure key={path} className="orphan-cell">
              <div className="orphan-thumb">
                <img
                  src={assetUrl(path)}
                  alt=""
                  loading="lazy"
                  onError={(event) => {
                    event.currentTarget.style.visibility = 'hidden';
                  }}
                />
              </div>
              <figcaption title={path}>{fileNameOf(path)}</figcaption>
            </figure>
          ))}
        </div>
      </Modal>
    </Card>
  );
}
