import { PagePlaceholder } from '../../components/PagePlaceholder';
import { AiModelSettingsCard } from '../ai/AiModelSettings';

export function SettingsPage() {
  return (
    <PagePlaceholder title="设置">
      <AiModelSettingsCard />
    </PagePlaceholder>
  );
}
