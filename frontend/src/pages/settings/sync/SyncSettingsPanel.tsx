import { Alert, App, Button, Card, Checkbox, Divider, Radio, Space, Typography } from 'antd';
import { useCallback, useEffect, useState } from 'react';
import { syncListHistory } from '../../../api/commands';
import { onBackendEvent } from '../../../api/events';
import type { ImportMode, SyncHistoryItem, SyncScope } from '../../../api/types';
import { AutoSyncSection } from './AutoSyncSection';
import { LocalZipSection } from './LocalZipSection';
import { SyncHistoryDialog } from './SyncHistoryDialog';
import { FULL_SCOPE, SCOPE_FLAGS, SCOPE_PRESETS } from './syncText';
import { WebDavSection } from './WebDavSection';
import './sync.css';

const HISTORY_LIMIT = 20;

/**
 * The settings page's "同步" card: copies the library into a package file and back, pushes it to
 * and pulls it from a WebDAV folder, switches the automatic push, and lists recent runs. Every
 * action is one backend command; the card picks the arguments and asks before destructive imports.
 */
export function SyncSettingsPanel() {
  const { message } = App.useApp();
  const [scope, setScope] = useState<SyncScope>(FULL_SCOPE);
  const [mode, setMode] = useState<ImportMode>('overwrite');
  const [history, setHistory] = useState<SyncHistoryItem[]>([]);
  const [historyOpen, setHistoryOpen] = useState(false);

  // A failed load keeps the list shown before.
  const reloadHistory = useCallback(() => {
    syncListHistory(HISTORY_LIMIT).then(setHistory, () => {});
  }, []);

  useEffect(() => {
    reloadHistory();
    const registration = onBackendEvent('sync:auto-triggered', (outcome) => {
      if (outcome?.success) message.success('自动同步成功');
      else message.warning(`自动同步失败：${outcome?.error || '未知错误'}`);
      reloadHistory();
    });
    return () => void registration.then((unlisten) => unlisten());
  }, [message, reloadHistory]);

  return (
    <Card title="同步" className="sync-panel">
      <Alert
        type="info"
        showIcon
        title="将笔记、图片、PDF、Word 等数据同步到 WebDAV 云盘（如坚果云），或导出为 ZIP 文件"
      />

      <section className="sync-block" aria-label="同步范围">
        <div className="sync-block-head">
          <Typography.Text strong>同步范围</Typography.Text>
          <Space size={0}>
            {SCOPE_PRESETS.map((preset) => (
              <Button key={preset.label} type="link" size="small" onClick={() => setScope(preset.scope)}>
                {preset.label}
              </Button>
            ))}
          </Space>
        </div>
        <div className="sync-scope">
          {SCOPE_FLAGS.map((flag) => (
            <Checkbox
              key={flag.key}
              checked={scope[flag.key]}
              onChange={(e) => setScope((s) => ({ ...s, [flag.key]: e.target.checked }))}
            >
              {flag.label}
              {flag.hint && <Typography.Text type="secondary">（{flag.hint}）</Typography.Text>}
            </Checkbox>
          ))}
        </div>
      </section>

      <section className="sync-block" aria-label="导入模式">
        <Typography.Text strong>导入模式</Typography.Text>
        <Radio.Group value={mode} onChange={(e) => setMode(e.target.value as ImportMode)} className="sync-mode">
          <Radio value="overwrite">覆盖（清空本地，用云端替换）</Radio>
          <Radio value="merge">合并（只添加云端有而本地无的资产）</Radio>
        </Radio.Group>
      </section>

      <Divider titlePlacement="start">本地 ZIP</Divider>
      <LocalZipSection scope={scope} mode={mode} onRunFinished={reloadHistory} />

      <Divider titlePlacement="start">WebDAV 云同步</Divider>
      <WebDavSection scope={scope} mode={mode} onRunFinished={reloadHistory} />

      <Divider titlePlacement="start">自动同步</Divider>
      <AutoSyncSection />

      <Divider />
      <Button onClick={() => setHistoryOpen(true)}>查看同步历史</Button>
      <SyncHistoryDialog open={historyOpen} history={history} onClose={() => setHistoryOpen(false)} />
    </Card>
  );
}
