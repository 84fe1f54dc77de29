import { describe, expect, it } from 'vitest';
import { matchingPresets, providerLabel } from './aiProviders';
import { referenceCount } from './references';

describe('matchingPresets', () => {
  it.each([
    ['zhipu', 'GLM', ['glm-4-plus', 'glm-4-0520', 'glm-4-air', 'glm-4-airx', 'glm-4-flash', 'glm-4-long']],
    ['zhipu', 'air', ['glm-4-air', 'glm-4-airx']],
    ['zhipu', '', ['glm-4-plus', 'glm-4-0520', 'glm-4-air', 'glm-4-airx', 'glm-4-flash', 'glm-4-long']],
    ['deepseek', 'REASON', ['deepseek-reasoner']],
    // Labels are not searched: "通用" appears only in a label.
    ['deepseek', '通用', []],
    ['ollama', 'gpt', []],
    ['someone-else', '', []],
    [undefined, 'x', []],
  ])('%s with "%s"', (provider, typed, expected) => {
    expect(matchingPresets(provider, typed).map((p) => p.value)).toEqual(expected);
  });
});

describe('providerLabel', () => {
  it.each([
    ['ollama', 'Ollama (本地)'],
    ['zhipu', '智谱 AI (GLM)'],
    ['mistral', 'mistral'],
  ])('%s', (provider, label) => expect(providerLabel(provider)).toBe(label));
});

describe('referenceCount', () => {
  it.each([
    [null, 0],
    ['[]', 0],
    ['[4]', 1],
    ['[1,2,3]', 3],
    ['{"a":1}', 0],
    ['not json', 0],
    ['', 0],
  ])('%s', (references, count) => expect(referenceCount(references)).toBe(count));
});
