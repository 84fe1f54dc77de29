import { describe, expect, it } from 'vitest';
import { HttpTransport, WebKitTransport, selectTransport, unwrapEnvelope } from './transport';

describe('unwrapEnvelope', () => {
  it.each([
    { name: 'value', reply: { ok: true, value: { id: 1 } }, value: { id: 1 } },
    { name: 'null value', reply: { ok: true, value: null }, value: null },
    { name: 'no value at all', reply: { ok: true }, value: null },
    { name: 'envelope as JSON text', reply: '{"ok":true,"value":[1,2]}', value: [1, 2] },
  ])('ok: $name', ({ reply, value }) => {
    expect(unwrapEnvelope(reply)).toEqual(value);
  });

  it.each([
    { name: 'the error text itself', reply: { ok: false, error: '参数无效: 文件夹名称不能为空' }, error: '参数无效: 文件夹名称不能为空' },
    { name: 'as JSON text', reply: '{"ok":false,"error":"未找到: 文件夹 9 不存在"}', error: '未找到: 文件夹 9 不存在' },
  ])('failure rejects with $name', ({ reply, error }) => {
    let thrown: unknown;
    try {
      unwrapEnvelope(reply);
    } catch (e) {
      thrown = e;
    }
    expect(thrown).toBe(error);
  });

  it.each([{ reply: 'not json' }, { reply: 42 }, { reply: null }, { reply: { value: 1 } }])(
    'a reply that is no envelope is a failure: $reply',
    ({ reply }) => {
      expect(() => unwrapEnvelope(reply)).toThrow();
    },
  );
});

describe('WebKitTransport', () => {
  it('posts {cmd, args} to the handler and resolves with the value', async () => {
    const posted: unknown[] = [];
    const t = new WebKitTransport({
      postMessage: async (m) => {
        posted.push(m);
        return { ok: true, value: 3 };
      },
    }, {} as Window);
    await expect(t.invoke('create_folder', { name: 'a' })).resolves.toBe(3);
    expect(posted).toEqual([{ cmd: 'create_folder', args: { name: 'a' } }]);
  });

  it('rejects with the plain error text', async () => {
    const t = new WebKitTransport({ postMessage: async () => ({ ok: false, error: '数据库错误: locked' }) }, {} as Window);
    await expect(t.invoke('list_folders', {})).rejects.toBe('数据库错误: locked');
  });

  it('emits through the event plugin and receives events through the page function', async () => {
    const posted: unknown[] = [];
    const page = {} as Window;
    const t = new WebKitTransport({ postMessage: async (m) => (posted.push(m), { ok: true, value: null }) }, page);
    const got: unknown[] = [];
    t.connectEvents((name, payload) => {
      got.push([name, payload]);
      return name === 'tray:open-daily';
    });
    // The program learns whether a listener took the event.
    expect(page.__cairnoteEmit!('tray:open-daily', null)).toBe(true);
    expect(page.__cairnoteEmit!('tray:new-note', null)).toBe(false);
    await t.emit('ui:always-on-top-changed', true);
    expect(got).toEqual([
      ['tray:open-daily', null],
      ['tray:new-note', null],
    ]);
    expect(posted).toEqual([{ cmd: 'plugin:event|emit', args: { event: 'ui:always-on-top-changed', payload: true } }]);
  });
});

describe('HttpTransport', () => {
  function recordingFetch(reply: { status?: number; body: string }) {
    const requests: { url: string; body: string }[] = [];
    const fetchImpl = (async (url: string, init: RequestInit) => {
      requests.push({ url, body: String(init.body) });
      return new Response(reply.body, { status: reply.status ?? 200 });
    }) as unknown as typeof fetch;
    return { requests, fetchImpl };
  }

  it.each([
    { cmd: 'list_folders', path: '/__ipc/list_folders' },
    { cmd: 'plugin:store|load', path: '/__ipc/plugin%3Astore%7Cload' },
  ])('posts $cmd to $path with the JSON arguments', async ({ cmd, path }) => {
    const { requests, fetchImpl } = recordingFetch({ body: '{"ok":true,"value":[]}' });
    await expect(new HttpTransport('', fetchImpl).invoke(cmd, { path: 'settings.json' })).resolves.toEqual([]);
    expect(requests).toEqual([{ url: path, body: '{"path":"settings.json"}' }]);
  });

  it('rejects with the backend text of a failed command', async () => {
    const { fetchImpl } = recordingFetch({ body: '{"ok":false,"error":"不能把文件夹移到自身"}' });
    await expect(new HttpTransport('', fetchImpl).invoke('move_folder', {})).rejects.toBe('不能把文件夹移到自身');
  });

  it('rejects with the status when the server answers no envelope', async () => {
    const { fetchImpl } = recordingFetch({ status: 500, body: 'oops' });
    await expect(new HttpTransport('', fetchImpl).invoke('list_folders', {})).rejects.toBe('HTTP 500');
  });

  it('emits to /__emit/<event> with the JSON payload', async () => {
    const { requests, fetchImpl } = recordingFetch({ body: '' });
    await new HttpTransport('', fetchImpl).emit('ui:always-on-top-changed', false);
    expect(requests).toEqual([{ url: '/__emit/ui%3Aalways-on-top-changed', body: 'false' }]);
  });
});

describe('selectTransport', () => {
  it.each([
    { name: 'the desktop window', page: { webkit: { messageHandlers: { cairnote: { postMessage: async () => null } } } }, kind: 'webkit' },
    { name: 'another handler only', page: { webkit: { messageHandlers: { other: { postMessage: async () => null } } } }, kind: 'http' },
    { name: 'a plain browser', page: {}, kind: 'http' },
  ])('$name uses $kind', ({ page, kind }) => {
    expect(selectTransport(page as unknown as Window).kind).toBe(kind);
  });
});
