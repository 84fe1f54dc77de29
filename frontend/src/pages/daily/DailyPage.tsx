import { PagePlaceholder } from '../../components/PagePlaceholder';

export function DailyPage() {
  return <PagePlaceholder title="每日笔记" />;
}
