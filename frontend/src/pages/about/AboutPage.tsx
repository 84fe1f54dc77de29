import { PagePlaceholder } from '../../components/PagePlaceholder';

export function AboutPage() {
  return <PagePlaceholder title="关于" />;
}
