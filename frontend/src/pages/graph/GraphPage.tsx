import { PagePlaceholder } from '../../components/PagePlaceholder';

export function GraphPage() {
  return <PagePlaceholder title="知识图谱" />;
}
