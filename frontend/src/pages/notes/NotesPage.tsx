import { PagePlaceholder } from '../../components/PagePlaceholder';

export function NotesPage() {
  return <PagePlaceholder title="笔记" />;
}
