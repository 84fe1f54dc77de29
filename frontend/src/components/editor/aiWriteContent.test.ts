import { describe, expect, it } from 'vitest';
import { insertedContent } from './aiWriteContent';

const text = (value: string) => ({ type: 'text', text: value });
const br = { type: 'hardBreak' };

describe('insertedContent', () => {
  it.each([
    ['one line', [text('one line')]],
    ['**not bold** # not a heading', [text('**not bold** # not a heading')]],
    ['a\nb', [text('a'), br, text('b')]],
    ['a\r\n\r\nb', [text('a'), br, br, text('b')]],
    ['trailing\n', [text('trailing'), br]],
  ])('%j goes in as plain text with its line breaks', (input, expected) => {
    expect(insertedContent(input)).toEqual(expected);
  });

  it.each(['<p>para</p>', 'x <strong>y</strong>', '<IMG src="a.png">'])('%j goes in as the HTML it is', (input) => {
    expect(insertedContent(input)).toBe(input);
  });
});
