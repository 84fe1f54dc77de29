import { Button, Empty, Modal, Tag, Typography } from 'antd';
import type { SyncHistoryItem } from '../../../api/types';
import { historyStatsText, historyTag } from './syncText';

/** The recent sync runs as the panel loaded them last, newest first. */
export function SyncHistoryDialog({
  open,
  history,
  onClose,
}: {
  open: boolean;
  history: SyncHistoryItem[];
  onClose(): void;
}) {
  return (
    <Modal
      title="同步历史"
      open={open}
      width={640}
      onCancel={onClose}
      footer={<Button onClick={onClose}>关闭</Button>}
      styles={{ body: { maxHeight: 440, overflowY: 'auto' } }}
    >
      {history.length === 0 ? (
        <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description="暂无历史记录" />
      ) : (
        <ul className="sync-history">
          {history.map((item) => {
            const tag = historyTag(item.direction, item.success);
            return (
              <li key={item.id} className="sync-history-item">
                <Tag color={tag.color}>{tag.label}</Tag>
                <span className="sync-history-time">{item.startedAt}</span>
                {item.success ? (
                  <Typography.Text type="secondary" className="sync-history-detail">
                    {historyStatsText(item.statsJson)}
                  </Typography.Text>
                ) : (
                  <Typography.Text type="danger" className="sync-history-detail">
                    {item.error || '未知错误'}
                  </Typography.Text>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </Modal>
  );
}
