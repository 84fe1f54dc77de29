import { PagePlaceholder } from '../../components/PagePlaceholder';

export function SettingsPage() {
  return <PagePlaceholder title="设置" />;
}
