import { Card } from 'antd';

/** The settings page's "同步" card: ZIP packages, WebDAV and the sync history. */
export function SyncSettingsPanel() {
  return <Card title="同步" />;
}
