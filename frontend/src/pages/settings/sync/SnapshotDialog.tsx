import { Button, Empty, Modal, Spin, Typography } from 'antd';
import type { RemoteSnapshot } from '../../../api/types';

/** The packages in the WebDAV folder, one per device, each of which can be pulled. */
export function SnapshotDialog({
  open,
  loading,
  snapshots,
  pullingFile,
  onPull,
  onClose,
}: {
  open: boolean;
  loading: boolean;
  snapshots: RemoteSnapshot[];
  /** The file being pulled, whose button is busy. */
  pullingFile: string | null;
  onPull(snapshot: RemoteSnapshot): void;
  onClose(): void;
}) {
  return (
    <Modal title="选择要拉取的设备快照" open={open} width={520} footer={null} onCancel={onClose}>
      <Typography.Paragraph type="secondary">
        每台设备推送时都会写入自己的 <Typography.Text code>qv-sync-&lt;主机名&gt;.zip</Typography.Text>
        。拉取所选设备的快照后，本机数据将按当前的导入模式被替换或合并。
      </Typography.Paragraph>
      {loading ? (
        <div className="sync-snapshots-loading">
          <Spin size="small" /> 加载中…
        </div>
      ) : snapshots.length === 0 ? (
        <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description="云端暂无任何快照" />
      ) : (
        <ul className="sync-snapshots">
          {snapshots.map((snapshot) => (
            <li key={snapshot.filename} className="sync-snapshot">
              <div className="sync-snapshot-name">
                <Typography.Text strong>{snapshot.device}</Typography.Text>
                <Typography.Text type="secondary" className="sync-snapshot-file">
                  {snapshot.filename}
                </Typography.Text>
              </div>
              <Button
                size="small"
                loading={pullingFile === snapshot.filename}
                disabled={pullingFile !== null && pullingFile !== snapshot.filename}
                onClick={() => onPull(snapshot)}
              >
                拉取
              </Button>
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}
