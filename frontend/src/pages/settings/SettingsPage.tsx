import { PagePlaceholder } from '../../components/PagePlaceholder';
import { SyncSettingsPanel } from './sync/SyncSettingsPanel';

export function SettingsPage() {
  return (
    <PagePlaceholder title="设置">
      <SyncSettingsPanel />
    </PagePlaceholder>
  );
}
