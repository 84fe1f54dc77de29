import { describe, expect, it } from 'vitest';
import type { Id } from '../../api/types';
import { createChatRun, type ChatRunBackend, type ChatRunObserver } from './chatRun';

/** A backend whose events the test sends and whose command answers when the test says so. */
function fakeBackend() {
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const cancelled: Id[] = [];
  let answer: { resolve: () => void; reject: (e: unknown) => void } | null = null;
  const api: ChatRunBackend = {
    send: () =>
      new Promise<void>((resolve, reject) => {
        answer = { resolve, reject };
      }),
    cancel: async (id) => {
      cancelled.push(id);
    },
    listen: ((name: string, handler: (payload: unknown) => void) => {
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name)!.add(handler);
      return Promise.resolve(() => handlers.get(name)!.delete(handler));
    }) as ChatRunBackend['listen'],
  };
  const emit = (name: string, payload: unknown) => [...(handlers.get(name) ?? [])].forEach((h) => h(payload));
  const listeners = () => [...handlers.values()].reduce((n, set) => n + set.size, 0);
  const settle = (failure?: string) => (failure === undefined ? answer!.resolve() : answer!.reject(new Error(failure)));
  return { api, emit, listeners, cancelled, settle };
}

function recorder() {
  const seen: string[] = [];
  const observer: ChatRunObserver = {
    done: (id) => seen.push(`done ${id}`),
    streamError: (text) => seen.push(`error ${text}`),
    settled: (id, failure) => seen.push(`settled ${id} ${failure}`),
  };
  return { seen, observer };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('chatRun', () => {
  it('keeps streaming and its stop while no page observes it, and ends on "ai:done"', async () => {
    const backend = fakeBackend();
    const run = createChatRun(backend.api);
    const page = recorder();
    run.getState().observe(page.observer);
    const sent = run.getState().start(7, '问题', true);
    await tick();
    backend.emit('ai:token', '离开');
    run.getState().observe(null); // the page is left
    backend.emit('ai:token', '之后');
    expect(run.getState()).toMatchObject({ conversationId: 7, streaming: '离开之后' });

    // A second question while the first runs is not sent.
    await run.getState().start(8, '另一个', true);
    expect(run.getState().conversationId).toBe(7);

    const reopened = recorder();
    run.getState().observe(reopened.observer);
    run.getState().stop();
    expect(backend.cancelled).toEqual([7]);
    backend.emit('ai:done', 'cancelled');
    expect(run.getState()).toMatchObject({ conversationId: null, streaming: '' });
    expect(backend.listeners()).toBe(0);
    backend.settle();
    await sent;
    expect(page.seen).toEqual([]);
    expect(reopened.seen).toEqual(['done 7', 'settled 7 null']);
  });

  it('ends on a failed call and on a broken stream', async () => {
    const backend = fakeBackend();
    const run = createChatRun(backend.api);
    const page = recorder();
    run.getState().observe(page.observer);

    const failed = run.getState().start(1, 'a', false);
    await tick();
    backend.settle('不支持的模型提供商: x');
    await failed;
    expect(run.getState().conversationId).toBeNull();

    const broken = run.getState().start(2, 'b', false);
    await tick();
    backend.emit('ai:error', '连接断开');
    expect(run.getState().conversationId).toBeNull();
    backend.settle('流读取错误: 连接断开');
    await broken;
    expect(backend.listeners()).toBe(0);
    expect(page.seen).toEqual([
      'settled 1 不支持的模型提供商: x',
      'error 连接断开',
      'settled 2 流读取错误: 连接断开',
    ]);
    run.getState().stop();
    expect(backend.cancelled).toEqual([]);
  });

  it('keeps a question whose sending failed until the page takes it back, page or no page', async () => {
    const backend = fakeBackend();
    const run = createChatRun(backend.api);

    // No page: the failure waits for one.
    const failed = run.getState().start(3, '第一行\n第二行', true);
    await tick();
    backend.settle('模型服务无法连接');
    await failed;
    expect(run.getState().unsent).toEqual({ conversationId: 3, question: '第一行\n第二行', failure: '模型服务无法连接' });
    expect(run.getState().takeUnsent()).toEqual({ conversationId: 3, question: '第一行\n第二行', failure: '模型服务无法连接' });
    expect(run.getState().takeUnsent()).toBeNull();

    // An answered question leaves nothing to take back, and a new question forgets an old failure.
    const broken = run.getState().start(3, '再问', true);
    await tick();
    backend.settle('流读取错误: 连接断开');
    await broken;
    const answered = run.getState().start(4, '好问题', true);
    expect(run.getState().unsent).toBeNull();
    await tick();
    backend.emit('ai:done', 4);
    backend.settle();
    await answered;
    expect(run.getState().takeUnsent()).toBeNull();
  });
});
