import { Card } from 'antd';

/** The settings page's "AI 模型配置" card: the AI models, their default and their settings. */
export function AiModelSettingsCard() {
  return <Card title="AI 模型配置" />;
}
