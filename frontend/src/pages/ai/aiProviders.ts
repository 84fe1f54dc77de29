// The AI providers the model dialog offers, with the address, key hint and model presets that
// choosing one fills in.

export interface ModelPreset {
  value: string;
  label?: string;
}

export interface ProviderInfo {
  value: string;
  label: string;
  defaultUrl: string;
  modelPlaceholder: string;
  keyPlaceholder: string;
  presets: ModelPreset[];
}

const plain = (...values: string[]): ModelPreset[] => values.map((value) => ({ value }));

export const PROVIDERS: ProviderInfo[] = [
  {
    value: 'ollama',
    label: 'Ollama (本地)',
    defaultUrl: 'http://127.0.0.1:11434',
    modelPlaceholder: '如: qwen2.5:7b / llama3.2:3b',
    keyPlaceholder: 'Ollama 无需填写',
    presets: plain('qwen2.5:7b', 'qwen2.5:14b', 'qwen2.5:3b', 'llama3.2:3b', 'llama3.1:8b', 'gemma2:9b', 'phi3:mini'),
  },
  {
    value: 'openai',
    label: 'OpenAI',
    defaultUrl: 'https://api.openai.com/v1',
    modelPlaceholder: '如: gpt-4o-mini / gpt-4o',
    keyPlaceholder: 'sk-...（Ollama 无需填写）',
    presets: plain('gpt-4o', 'gpt-4o-mini', 'gpt-4-turbo', 'gpt-3.5-turbo', 'o1-mini', 'o1-preview'),
  },
  {
    value: 'deepseek',
    label: 'DeepSeek',
    defaultUrl: 'https://api.deepseek.com/v1',
    modelPlaceholder: '如: deepseek-chat / deepseek-reasoner',
    keyPlaceholder: 'sk-...（Ollama 无需填写）',
    presets: [
      { value: 'deepseek-chat', label: 'deepseek-chat (V3 通用)' },
      { value: 'deepseek-reasoner', label: 'deepseek-reasoner (推理)' },
    ],
  },
  {
    value: 'zhipu',
    label: '智谱 AI (GLM)',
    defaultUrl: 'https://open.bigmodel.cn/api/paas/v4',
    modelPlaceholder: '如: glm-4-plus / glm-4-flash / glm-4-air',
    keyPlaceholder: '形如 xxxxxxxx.xxxxxxxx（Ollama 无需填写）',
    presets: [
      { value: 'glm-4-plus', label: 'glm-4-plus (旗舰)' },
      { value: 'glm-4-0520' },
      { value: 'glm-4-air', label: 'glm-4-air (轻量)' },
      { value: 'glm-4-airx' },
      { value: 'glm-4-flash', label: 'glm-4-flash (免费)' },
      { value: 'glm-4-long', label: 'glm-4-long (长上下文)' },
    ],
  },
  {
    value: 'claude',
    label: 'Claude',
    defaultUrl: 'https://openrouter.ai/api/v1',
    modelPlaceholder: '如: anthropic/claude-sonnet-4.6 (经 OpenRouter 等兼容代理)',
    keyPlaceholder: 'sk-or-...（Ollama 无需填写）',
    presets: [
      { value: 'anthropic/claude-sonnet-4.6', label: 'anthropic/claude-sonnet-4.6 (OpenRouter)' },
      { value: 'anthropic/claude-opus-4.7', label: 'anthropic/claude-opus-4.7 (OpenRouter)' },
      { value: 'claude-sonnet-4-5-20250929' },
      { value: 'claude-haiku-4-5-20251001' },
    ],
  },
];

export function providerInfo(provider: string | undefined): ProviderInfo | undefined {
  return PROVIDERS.find((p) => p.value === provider);
}

/** The provider's label, or the stored value itself for a provider that is not offered. */
export function providerLabel(provider: string): string {
  return providerInfo(provider)?.label ?? provider;
}

/** The provider's presets whose value contains the typed text, ignoring case. */
export function matchingPresets(provider: string | undefined, typed: string | undefined): ModelPreset[] {
  const needle = (typed ?? '').toLowerCase();
  return (providerInfo(provider)?.presets ?? []).filter((preset) => preset.value.toLowerCase().includes(needle));
}
