import { Card } from 'antd';
import { useEffect, useState } from 'react';
import { getSystemInfo, listFolders } from '../../api/commands';
import { UpdateCheckButton } from '../../components/update/UpdateCheckButton';
import '../../components/narrowPage.css';
import { AiModelSettingsCard } from '../ai/AiModelSettings';
import { folderOptions, type FolderOption } from '../editor/NoteMetaBar';
import { ExportCard } from './ExportCard';
import { ImportCard } from './ImportCard';
import { MaintenanceCard } from './MaintenanceCard';
import { ReminderCard } from './ReminderCard';
import { StartupCard } from './StartupCard';
import { SyncSettingsPanel } from './sync/SyncSettingsPanel';
import { TemplatesCard } from './TemplatesCard';
import './settings.css';

/** The application's settings and maintenance tools, one card each; nothing is kept here. */
export function SettingsPage() {
  const [version, setVersion] = useState('0.1.0');
  const [folders, setFolders] = useState<FolderOption[]>([]);

  useEffect(() => {
    let alive = true;
    getSystemInfo().then(
      (info) => alive && setVersion(info.appVersion),
      () => {},
    );
    listFolders().then(
      (tree) => alive && setFolders(folderOptions(tree)),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  return (
    <div className="narrow-page settings-page">
      <header className="settings-header">
        <h2 className="page-title">设置</h2>
        <p className="settings-subtitle">应用配置与 AI 模型管理</p>
      </header>

      <Card title="软件更新" className="settings-card">
        <div className="settings-row-inline">
          <UpdateCheckButton />
          <span className="settings-version">当前版本: {version}</span>
        </div>
      </Card>
      <StartupCard />
      <ReminderCard />
      <ImportCard folders={folders} />
      <ExportCard folders={folders} />
      <AiModelSettingsCard />
      <TemplatesCard />
      <SyncSettingsPanel />
      <MaintenanceCard />
    </div>
  );
}
