import { describe, expect, it } from 'vitest';
import { webAddress } from './taskLinks';

describe('the address a web link of a task opens', () => {
  it.each([
    ['https://example.org/a?b=1', 'https://example.org/a?b=1'],
    ['  http://example.org  ', 'http://example.org'],
    ['HTTPS://EXAMPLE.ORG', 'HTTPS://EXAMPLE.ORG'],
    ['mailto:me@example.org', 'mailto:me@example.org'],
    ['example.org/path', 'https://example.org/path'],
    ['www.example.org', 'https://www.example.org'],
  ])('%s opens %s', (target, address) => {
    expect(webAddress(target)).toBe(address);
  });
});
