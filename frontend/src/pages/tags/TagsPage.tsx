import { PagePlaceholder } from '../../components/PagePlaceholder';

export function TagsPage() {
  return <PagePlaceholder title="标签" />;
}
