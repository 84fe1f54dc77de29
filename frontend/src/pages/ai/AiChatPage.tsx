import { PagePlaceholder } from '../../components/PagePlaceholder';

export function AiChatPage() {
  return <PagePlaceholder title="AI 问答" />;
}
