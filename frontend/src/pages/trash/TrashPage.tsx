import { PagePlaceholder } from '../../components/PagePlaceholder';

export function TrashPage() {
  return <PagePlaceholder title="回收站" />;
}
