import { beforeAll, describe, expect, it } from 'vitest';
import * as commands from './commands';
import { emit, installTransport, listen, withoutUndefined } from './client';
import type { EventSink, Transport } from './transport';

/** Records what each call would put on the wire, as JSON text, and answers null. */
class RecordingTransport implements Transport {
  readonly kind = 'http';
  sent: { cmd: string; json: string }[] = [];
  emitted: { event: string; json: string }[] = [];
  sink: EventSink = () => false;
  async invoke(cmd: string, args: Record<string, unknown>) {
    this.sent.push({ cmd, json: JSON.stringify(args) });
    return null;
  }
  async emit(event: string, payload: unknown) {
    this.emitted.push({ event, json: JSON.stringify(payload) });
  }
  connectEvents(sink: EventSink) {
    this.sink = sink;
  }
}

const wire = new RecordingTransport();
beforeAll(() => installTransport(wire));

async function sent(call: () => Promise<unknown>) {
  wire.sent = [];
  await call();
  expect(wire.sent).toHaveLength(1);
  return wire.sent[0];
}

describe('argument objects', () => {
  const config = { url: 'https://dav.example/notes', username: 'me' };
  it.each([
    { name: 'top-level folder: no parentId key', call: () => commands.createFolder('工作'), cmd: 'create_folder', json: '{"name":"工作"}' },
    { name: 'sub-folder: parent id as a number', call: () => commands.createFolder('子', 4), cmd: 'create_folder', json: '{"name":"子","parentId":4}' },
    { name: 'move to the top level: newParentId null, not missing', call: () => commands.moveFolder(3, null), cmd: 'move_folder', json: '{"id":3,"newParentId":null}' },
    { name: 'reorder', call: () => commands.reorderFolders([3, 1, 2]), cmd: 'reorder_folders', json: '{"orderedIds":[3,1,2]}' },
    { name: 'search without limit', call: () => commands.searchNotes('rust'), cmd: 'search_notes', json: '{"query":"rust"}' },
    {
      name: 'note list without keyword or folder',
      call: () => commands.listNotes({ page: 1, page_size: 20, keyword: undefined, folder_id: undefined }),
      cmd: 'list_notes',
      json: '{"query":{"page":1,"page_size":20}}',
    },
    {
      name: 'note in no folder keeps folder_id null',
      call: () => commands.createNote({ title: 't', content: '', folder_id: null }),
      cmd: 'create_note',
      json: '{"input":{"title":"t","content":"","folder_id":null}}',
    },
    { name: 'new conversation with neither key', call: () => commands.createAiConversation(), cmd: 'create_ai_conversation', json: '{}' },
    { name: 'preview of this machine: no filename', call: () => commands.syncWebdavPreview(config), cmd: 'sync_webdav_preview', json: '{"config":{"url":"https://dav.example/notes","username":"me"}}' },
    {
      name: 'pull of another package names it',
      call: () => commands.syncWebdavPull('merge', config, 'qv-sync-b.zip'),
      cmd: 'sync_webdav_pull',
      json: '{"mode":"merge","config":{"url":"https://dav.example/notes","username":"me"},"filename":"qv-sync-b.zip"}',
    },
    {
      name: 'empty password field is left out of the config',
      call: () => commands.syncWebdavPush({ notes: true, images: true, pdfs: false, sources: false, settings: true }, commands.webDavConfig('u', 'n', '')),
      cmd: 'sync_webdav_push',
      json: '{"scope":{"notes":true,"images":true,"pdfs":false,"sources":false,"settings":true},"config":{"url":"u","username":"n"}}',
    },
    {
      name: 'task update sends only the fields given',
      call: () => commands.updateTask(9, { clear_due_date: true, title: undefined }),
      cmd: 'update_task',
      json: '{"id":9,"input":{"clear_due_date":true}}',
    },
    { name: 'import into no folder sends null', call: () => commands.importPdfs(['/a.pdf'], null), cmd: 'import_pdfs', json: '{"paths":["/a.pdf"],"folderId":null}' },
    { name: 'writing help without context', call: () => commands.aiWriteAssist('summarize', 'text'), cmd: 'ai_write_assist', json: '{"action":"summarize","selectedText":"text"}' },
    { name: 'trash page', call: () => commands.listTrash(2, 20), cmd: 'list_trash', json: '{"page":2,"pageSize":20}' },
  ])('$name', async ({ call, cmd, json }) => {
    expect(await sent(call)).toEqual({ cmd, json });
  });

  it('every command function calls its own command, 94 in all, none of the unused ones', async () => {
    const unused = [
      'greet', 'get_all_config', 'delete_config', 'soft_delete_note', 'rename_ai_conversation', 'delete_note_images',
      'get_images_dir', 'get_template', 'get_pdf_absolute_path', 'diagnose_doc_converter', 'sync_delete_webdav_password', 'get_task',
    ];
    const names: string[] = [];
    for (const fn of Object.values(commands)) {
      if (fn === commands.webDavConfig) continue;
      names.push((await sent(() => (fn as () => Promise<unknown>)())).cmd);
    }
    expect(names).toHaveLength(94);
    expect(new Set(names).size).toBe(94);
    expect(names.every((n) => /^[a-z]+(_[a-z0-9]+)*$/.test(n))).toBe(true);
    expect(names.filter((n) => unused.includes(n))).toEqual([]);
  });
});

describe('withoutUndefined', () => {
  it.each([
    { value: { a: undefined, b: null, c: 0, d: '' }, out: { b: null, c: 0, d: '' } },
    { value: { input: { x: undefined, y: [1, { z: undefined, w: 2 }] } }, out: { input: { y: [1, { w: 2 }] } } },
    { value: [undefined, null], out: [undefined, null] },
    { value: 'text', out: 'text' },
  ])('$value', ({ value, out }) => {
    expect(withoutUndefined(value)).toEqual(out);
  });
});

describe('events', () => {
  it('delivers backend events to the listeners of that name until they unlisten, and says whether one took it', async () => {
    const got: unknown[] = [];
    const off = await listen<boolean>('app:always-on-top-changed', (v) => got.push(v));
    const other = await listen('tray:new-note', () => got.push('other'));
    expect(wire.sink('app:always-on-top-changed', true)).toBe(true);
    off();
    expect(wire.sink('app:always-on-top-changed', false)).toBe(false);
    other();
    expect(wire.sink('tray:new-note', null)).toBe(false);
    expect(got).toEqual([true]);
  });

  it('a failing listener does not keep the others from the event', async () => {
    const got: string[] = [];
    const offA = await listen('open-md-file', () => {
      throw new Error('boom');
    });
    const offB = await listen<string>('open-md-file', (p) => got.push(p));
    const error = console.error;
    console.error = () => {};
    wire.sink('open-md-file', '/tmp/a.md');
    console.error = error;
    offA();
    offB();
    expect(got).toEqual(['/tmp/a.md']);
  });

  it('emit hands the payload to the transport', async () => {
    wire.emitted = [];
    await emit('ui:always-on-top-changed', false);
    expect(wire.emitted).toEqual([{ event: 'ui:always-on-top-changed', json: 'false' }]);
  });
});
