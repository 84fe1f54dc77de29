import { describe, expect, it } from 'vitest';
import { EventGroup, failureText } from './eventGroup';

/** A registration that settles when told to, and records whether its listener was removed. */
function pending() {
  let settle: () => void = () => {};
  const state = { removed: 0 };
  const registration = new Promise<() => void>((resolve) => {
    settle = () => resolve(() => (state.removed += 1));
  });
  return { registration, settle, state };
}

describe('EventGroup', () => {
  it('removes every listener once, however often removal is asked for', async () => {
    const a = pending();
    const b = pending();
    const group = new EventGroup();
    const registered = group.register([a.registration, b.registration]);
    a.settle();
    b.settle();
    await registered;
    group.remove();
    group.remove();
    expect([a.state.removed, b.state.removed]).toEqual([1, 1]);
  });

  it('removes listeners whose registration settles after the group was removed', async () => {
    const a = pending();
    const group = new EventGroup();
    const registered = group.register([a.registration]);
    group.remove();
    expect(a.state.removed).toBe(0);
    a.settle();
    await registered;
    expect(a.state.removed).toBe(1);
  });
});

describe('failureText', () => {
  it.each([
    ['模型不存在', '模型不存在'],
    [new Error('网络错误'), '网络错误'],
    [new Error(''), '未知错误'],
    ['', '未知错误'],
    [undefined, '未知错误'],
    [null, '未知错误'],
  ])('%s', (err, text) => expect(failureText(err)).toBe(text));
});
