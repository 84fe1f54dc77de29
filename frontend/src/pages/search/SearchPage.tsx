import { PagePlaceholder } from '../../components/PagePlaceholder';

export function SearchPage() {
  return <PagePlaceholder title="搜索" />;
}
