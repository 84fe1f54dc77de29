import { PagePlaceholder } from '../../components/PagePlaceholder';

export function TasksPage() {
  return <PagePlaceholder title="待办" />;
}
