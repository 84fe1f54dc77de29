import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { settled } from './dialogs.mjs';
import { appTest, eventually, saveScreenshot, waitFor, waitForNoteTitle } from './harness.mjs';

function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

/**
 * A model service on the loopback that answers from a script, speaking Ollama's "/api/chat"
 * (one JSON object a line) and the chat-completions protocol ("data: " lines). Each answer is
 * { pieces, hold, after, status, body }: the pieces are streamed one by one, then the answer
 * waits for `hold` (when given) before it streams `after` and ends; `broken` cuts the connection
 * after the pieces instead; a status other than 200 is answered at once with `body`. A request
 * the script has no answer for gets "好的".
 */
class ScriptedProvider {
  constructor() {
    this.requests = [];
    this.script = [];
    /** How many answers ended because the client closed the connection. */
    this.dropped = 0;
    this.server = createServer((req, res) => void this.answer(req, res));
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.url = `http://127.0.0.1:${this.server.address().port}`;
    return this;
  }

  stop() {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(resolve));
  }

  /** Queues an answer; returns the function that lets a held answer go on. */
  next(answer) {
    const hold = answer.hold ? deferred() : null;
    this.script.push({ ...answer, hold: hold?.promise });
    return () => hold?.resolve();
  }

  async answer(req, res) {
    let text = '';
    for await (const chunk of req) text += chunk;
    const ollama = req.url === '/api/chat';
    this.requests.push({ url: req.url, headers: req.headers, body: JSON.parse(text) });
    const answer = this.script.shift() ?? { pieces: ['好的'] };
    if (answer.status && answer.status !== 200) {
      res.writeHead(answer.status, { 'Content-Type': 'application/json' });
      res.end(answer.body ?? '');
      return;
    }
    let closed = false;
    const gone = new Promise((resolve) =>
      res.on('close', () => {
        closed = true;
        resolve();
      }),
    );
    res.writeHead(200, { 'Content-Type': ollama ? 'application/x-ndjson' : 'text/event-stream' });
    const send = async (piece) => {
      res.write(
        ollama
          ? `${JSON.stringify({ message: { role: 'assistant', content: piece }, done: false })}\n`
          : `data: ${JSON.stringify({ choices: [{ delta: { content: piece } }] })}\n\n`,
      );
      await new Promise((resolve) => setTimeout(resolve, 30));
    };
    for (const piece of answer.pieces ?? []) await send(piece);
    if (answer.broken) {
      res.socket.destroy();
      return;
    }
    if (answer.hold) await Promise.race([answer.hold, gone]);
    if (closed) {
      this.dropped += 1;
      return;
    }
    for (const piece of answer.after ?? []) await send(piece);
    res.end(ollama ? `${JSON.stringify({ message: { role: 'assistant', content: '' }, done: true })}\n` : 'data: [DONE]\n\n');
  }
}

/** Runs a browser test with a scripted model service beside the backend. */
function aiTest(name, body) {
  appTest(name, async (app) => {
    const provider = await new ScriptedProvider().start();
    try {
      await body(app, provider);
    } finally {
      await provider.stop();
    }
  });
}

async function addModel(server, input, { makeDefault = false } = {}) {
  await server.ipc('create_ai_model', { input });
  const models = await server.ipc('list_ai_models');
  const model = models.find((m) => m.name === input.name);
  if (makeDefault) await server.ipc('set_default_ai_model', { id: model.id });
  return model;
}

const ollamaModel = (provider, name = '本地模型') => ({ name, provider: 'ollama', api_url: provider.url, model_id: 'qwen2.5:7b' });

function conversationRow(page, title) {
  return page.locator('.ai-conversation').filter({ has: page.locator('.ai-conversation-title', { hasText: title }) });
}

// ---------- chat page ----------

aiTest('a question streams its answer as Markdown, names the notes it drew on, and titles the conversation', async (app, provider) => {
  const { page, server } = app;
  await addModel(server, ollamaModel(provider), { makeDefault: true });
  await server.ipc('create_note', { input: { title: 'kubernetes 部署笔记', content: '用 kubectl apply 部署 kubernetes 服务。' } });
  await server.ipc('create_note', { input: { title: '集群运维', content: 'kubernetes 集群的日常检查。' } });
  await server.ipc('create_note', { input: { title: '菜谱', content: '番茄炒蛋。' } });

  await app.open('/ai');
  await page.getByText('暂无对话').waitFor();
  await page.getByText('选择或创建一个对话开始 AI 问答').waitFor();
  await page.getByRole('button', { name: '开始新对话' }).click();
  await page.locator('.ai-header-title', { hasText: '新对话' }).waitFor();
  await page.getByText('输入问题开始对话，AI 会参考你的笔记内容回答').waitFor();
  assert.deepEqual(app.callsOf('create_ai_conversation')[0].args, {});

  const input = page.getByPlaceholder('输入问题… (Enter 发送，Shift+Enter 换行)');
  // Blanks send nothing; Shift+Enter adds a line instead of sending.
  await input.fill('   ');
  await input.press('Enter');
  await input.fill('kubernetes 怎么部署');
  await input.press('Shift+Enter');
  assert.equal(await input.inputValue(), 'kubernetes 怎么部署\n');
  assert.equal(app.callsOf('send_ai_message').length, 0);

  const release = provider.next({
    pieces: ['# 部署步骤\n\n', '先写好 **清单**，', '再执行 <b>apply</b>。\n\n'],
    hold: true,
    after: ['- [文档](https://example.com/docs)\n', '- [脚本](javascript:alert(1))\n', '- ![图](data:image/png;base64,AAAA)\n'],
  });
  await input.press('Enter');

  // While the answer streams: the question is shown at once, the answer so far as Markdown with
  // its cursor, and the input, the model selector and the send button are out of use.
  const streaming = page.locator('.ai-message-streaming');
  await streaming.locator('strong', { hasText: '清单' }).waitFor();
  await streaming.getByText('再执行 <b>apply</b>。').waitFor();
  await streaming.locator('.ai-cursor').waitFor();
  await page.locator('.ai-message-user .ai-bubble', { hasText: 'kubernetes 怎么部署' }).waitFor();
  assert.equal(await input.isDisabled(), true);
  assert.equal(await page.locator('.ai-model-select.ant-select-disabled').count(), 1);
  await page.getByRole('button', { name: '停止' }).waitFor();
  const sent = app.callsOf('send_ai_message')[0].args;
  assert.deepEqual(sent, { conversationId: sent.conversationId, message: 'kubernetes 怎么部署', useRag: true });
  await saveScreenshot(page, 'ai-chat-streaming');

  release();
  const answer = page.locator('.ai-message-assistant:not(.ai-message-streaming) .ai-markdown');
  await answer.locator('h1', { hasText: '部署步骤' }).waitFor();
  await page.getByRole('button', { name: '发送' }).waitFor();
  assert.equal(await streaming.count(), 0);
  // Raw HTML is text, not markup.
  assert.equal(await answer.locator('b').count(), 0);
  assert.match(await answer.innerText(), /再执行 <b>apply<\/b>。/);
  // Addresses keep only the allowed schemes.
  assert.equal(await answer.getByRole('link', { name: '文档' }).getAttribute('href'), 'https://example.com/docs');
  assert.ok(!(await answer.locator('a', { hasText: '脚本' }).getAttribute('href')));
  assert.ok(!(await answer.locator('img').getAttribute('src')));

  // The stored question carries the notes it drew on; the page counts them.
  const [conversation] = await server.ipc('list_ai_conversations');
  const stored = await server.ipc('list_ai_messages', { conversationId: conversation.id });
  const references = JSON.parse(stored.find((m) => m.role === 'user').references);
  assert.equal(references.length, 2);
  await page.locator('.ai-references', { hasText: '参考了 2 篇笔记' }).waitFor();
  assert.equal(await page.locator('.ai-references').count(), 1);
  // The notes went to the service with the question.
  const request = provider.requests[0];
  assert.equal(request.url, '/api/chat');
  assert.match(request.body.messages[0].content, /kubernetes 部署笔记/);
  assert.deepEqual(request.body.messages.at(-1), { role: 'user', content: 'kubernetes 怎么部署' });

  // The list was reloaded with the title the question gave the conversation.
  await conversationRow(page, 'kubernetes 怎么部署').locator('.ai-conversation-time', { hasText: '刚刚' }).waitFor();
  await page.locator('.ai-header-title', { hasText: 'kubernetes 怎么部署' }).waitFor();

  // Without the notes: the switch sends useRag false and no reference line is added.
  await page.getByRole('switch', { name: '参考笔记' }).click();
  await input.fill('再说一遍 kubernetes');
  await page.getByRole('button', { name: '发送' }).click();
  await page.locator('.ai-message-assistant .ai-bubble', { hasText: '好的' }).waitFor();
  assert.equal(app.callsOf('send_ai_message')[1].args.useRag, false);
  assert.equal(await page.locator('.ai-references').count(), 1);
  await saveScreenshot(page, 'ai-chat-answer');
});

aiTest('stop ends the running answer, also while another conversation is selected', async (app, provider) => {
  const { page, server } = app;
  await addModel(server, ollamaModel(provider), { makeDefault: true });
  const other = await server.ipc('create_ai_conversation', { title: '另一个对话' });
  await app.open('/ai');
  await page.locator('.ai-sidebar-top').getByRole('button').click();
  await page.locator('.ai-header-title', { hasText: '新对话' }).waitFor();
  const running = app.callsOf('create_ai_conversation').length;
  assert.equal(running, 1);
  const [first] = (await server.ipc('list_ai_conversations')).filter((c) => c.title === '新对话');

  const release = provider.next({ pieces: ['第一段回答'], hold: true, after: ['不该出现'] });
  const input = page.getByPlaceholder('输入问题… (Enter 发送，Shift+Enter 换行)');
  await input.fill('写一首诗');
  await input.press('Enter');
  await page.locator('.ai-message-streaming', { hasText: '第一段回答' }).waitFor();

  // Another conversation is looked at while the answer runs; stop still means the running one.
  await conversationRow(page, '另一个对话').click();
  await page.locator('.ai-header-title', { hasText: '另一个对话' }).waitFor();
  await page.getByRole('button', { name: '停止' }).click();
  await app.waitForCall('cancel_ai_generation');
  assert.deepEqual(app.callsOf('cancel_ai_generation')[0].args, { conversationId: first.id });
  await page.getByRole('button', { name: '发送' }).waitFor();
  await waitFor(() => provider.dropped === 1, 'the service to see the answer dropped');
  release();

  // The partial answer is stored with its question.
  const stored = await waitFor(async () => {
    const list = await server.ipc('list_ai_messages', { conversationId: first.id });
    return list.length === 2 && list;
  }, 'the partial answer to be stored');
  assert.deepEqual(
    stored.map((m) => [m.role, m.content]),
    [
      ['user', '写一首诗'],
      ['assistant', '第一段回答'],
    ],
  );
  await conversationRow(page, '写一首诗').click();
  await page.locator('.ai-message-assistant .ai-bubble', { hasText: '第一段回答' }).waitFor();
  assert.equal(await page.getByText('不该出现').count(), 0);

  // Deleting the selected conversation leaves the empty state; the row menu does not select.
  await conversationRow(page, '写一首诗').hover();
  await conversationRow(page, '写一首诗').getByRole('button', { name: '更多' }).click();
  await page.getByRole('menuitem', { name: '删除' }).click();
  await page.getByText('选择或创建一个对话开始 AI 问答').waitFor();
  await waitFor(async () => (await page.locator('.ai-conversation').count()) === 1, 'one conversation left');
  assert.deepEqual((await server.ipc('list_ai_conversations')).map((c) => c.title), ['另一个对话']);

  // Leaving the page during an answer drops its listeners; the answer goes on and shows later.
  await conversationRow(page, '另一个对话').click();
  const finish = provider.next({ pieces: ['离开前'], hold: true, after: ['，离开后'] });
  await input.fill('离开一下');
  await input.press('Enter');
  await page.locator('.ai-message-streaming', { hasText: '离开前' }).waitFor();
  await app.go('/');
  await page.locator('.ai-page').waitFor({ state: 'detached' });
  finish();
  await waitFor(async () => {
    const list = await server.ipc('list_ai_messages', { conversationId: other.id });
    return list.some((m) => m.content === '离开前，离开后');
  }, 'the answer stored after the page was left');
  await app.go('/ai');
  // A conversation with a title of its own keeps it.
  await conversationRow(page, '另一个对话').click();
  await page.locator('.ai-message-assistant .ai-bubble', { hasText: '离开前，离开后' }).waitFor();
  await page.getByRole('button', { name: '发送' }).waitFor();
});

aiTest('an answer still running when the page is opened again shows there and can be stopped', async (app, provider) => {
  const { page, server } = app;
  await addModel(server, ollamaModel(provider), { makeDefault: true });
  const conversation = await server.ipc('create_ai_conversation', { title: '长回答' });
  await app.open('/ai');
  await conversationRow(page, '长回答').click();
  await page.locator('.ai-header-title', { hasText: '长回答' }).waitFor();

  const release = provider.next({ pieces: ['第一句'], hold: true, after: ['不该出现'] });
  const input = page.getByPlaceholder('输入问题… (Enter 发送，Shift+Enter 换行)');
  await input.fill('讲个长故事');
  await input.press('Enter');
  await page.locator('.ai-message-streaming', { hasText: '第一句' }).waitFor();
  await app.go('/');
  await page.locator('.ai-page').waitFor({ state: 'detached' });

  // Opened again, the page shows the running conversation with the answer so far and its stop.
  await app.go('/ai');
  await page.locator('.ai-header-title', { hasText: '长回答' }).waitFor();
  await page.locator('.ai-message-streaming', { hasText: '第一句' }).waitFor();
  await page.locator('.ai-message-user', { hasText: '讲个长故事' }).waitFor();
  assert.equal(await page.getByPlaceholder('输入问题… (Enter 发送，Shift+Enter 换行)').isDisabled(), true);
  await saveScreenshot(page, 'ai-chat-reopened-while-answering');
  await page.getByRole('button', { name: '停止' }).click();
  await app.waitForCall('cancel_ai_generation');
  assert.deepEqual(app.callsOf('cancel_ai_generation')[0].args, { conversationId: conversation.id });
  await page.getByRole('button', { name: '发送' }).waitFor();
  await waitFor(() => provider.dropped === 1, 'the service to see the answer dropped');
  release();

  const stored = await waitFor(async () => {
    const list = await server.ipc('list_ai_messages', { conversationId: conversation.id });
    return list.length === 2 && list;
  }, 'the stopped answer to be stored');
  assert.deepEqual(
    stored.map((m) => [m.role, m.content]),
    [
      ['user', '讲个长故事'],
      ['assistant', '第一句'],
    ],
  );
  assert.equal(await page.getByText('不该出现').count(), 0);
});

aiTest('failures: no default model, a multi-line provider error in its dialog, a one-line error, a switched model', async (app, provider) => {
  const { page, server } = app;
  // A new library comes with a default model; without it no conversation can start.
  for (const model of await server.ipc('list_ai_models')) await server.ipc('delete_ai_model', { id: model.id });
  await app.open('/ai');
  await page.getByRole('button', { name: '开始新对话' }).click();
  await app.message('创建对话失败: ').waitFor();
  assert.equal(await page.locator('.ai-conversation').count(), 0);

  const remote = await addModel(
    server,
    { name: '远程模型', provider: 'openai', api_url: `${provider.url}/v1`, api_key: 'sk-test', model_id: 'gpt-4o-mini' },
    { makeDefault: true },
  );
  const odd = await addModel(server, { name: '怪模型', provider: 'mistral', api_url: provider.url, model_id: 'm' });
  await app.reload();
  await page.getByRole('button', { name: '开始新对话' }).click();
  await page.locator('.ai-header-title', { hasText: '新对话' }).waitFor();
  await page.locator('.ai-model-select', { hasText: '远程模型 (默认)' }).waitFor();

  provider.next({ status: 401, body: JSON.stringify({ error: { message: 'Incorrect API key provided' } }) });
  const input = page.getByPlaceholder('输入问题… (Enter 发送，Shift+Enter 换行)');
  await input.fill('你好');
  await input.press('Enter');
  const dialog = page.locator('.ant-modal-confirm', { hasText: 'AI 请求失败' });
  await dialog.waitFor();
  const shown = await dialog.locator('.ai-error-text').innerText();
  assert.match(shown, /^API Key 无效或已过期 \(401 Unauthorized\)\n/);
  assert.match(shown, /详情: Incorrect API key provided$/);
  assert.equal(provider.requests[0].url, '/v1/chat/completions');
  assert.equal(provider.requests[0].headers.authorization, 'Bearer sk-test');
  // The question stays on the page until the messages are loaded again.
  await page.locator('.ai-message-user', { hasText: '你好' }).waitFor();
  await settled(page);
  await saveScreenshot(page, 'ai-chat-error-dialog');
  await dialog.getByRole('button').last().click();
  await dialog.waitFor({ state: 'detached' });

  // Switching the model is sent at once and changes the selector.
  await page.locator('.ai-model-select').click();
  await page.locator('.ant-select-item-option', { hasText: '怪模型' }).click();
  await app.waitForCall('update_ai_conversation_model');
  // The call is seen as it leaves the page; the backend stores the model once it has it.
  const [conversation] = await server.ipc('list_ai_conversations');
  assert.deepEqual(app.callsOf('update_ai_conversation_model')[0].args, { id: conversation.id, modelId: odd.id });
  await eventually(async () => (await server.ipc('list_ai_conversations'))[0].model_id, odd.id, 'the stored model');
  assert.notEqual(odd.id, remote.id);

  await input.fill('再试一次');
  await input.press('Enter');
  await app.message('发送失败: 不支持的模型提供商: mistral').waitFor();
  await page.getByRole('button', { name: '发送' }).waitFor({ state: 'attached' });
  assert.equal(await input.isDisabled(), false);

  // A stream that breaks while being read: the event's message, then the call's failure.
  await page.locator('.ai-model-select').click();
  await page.locator('.ant-select-item-option', { hasText: '远程模型' }).click();
  await waitFor(() => app.callsOf('update_ai_conversation_model').length === 2, 'the second model switch');
  provider.next({ pieces: ['半句'], broken: true });
  await input.fill('第三次');
  await input.press('Enter');
  await app.shown('AI 错误: ');
  await app.shown('发送失败: 流读取错误: ');
  await page.getByRole('button', { name: '发送' }).waitFor({ state: 'attached' });
  assert.equal(await page.locator('.ai-message-streaming').count(), 0);
});

// ---------- writing popup ----------

async function openNote(app, note, firstLine) {
  await app.go(`/notes/${note.id}`);
  await waitForNoteTitle(app.page, note.title);
  const body = app.page.locator('.note-editor-content');
  await waitFor(async () => (await body.innerText()).startsWith(firstLine), 'the body in the editor');
}

/** Selects text in the editor with the keyboard, from the start of the note. */
async function selectFromStart(page, keys) {
  // Focus without a press: a click's own selection may land after the keys.
  await page.locator('.note-editor-content').focus();
  await page.keyboard.press('Control+Home');
  for (const key of keys) await page.keyboard.press(key);
}

aiTest('the writing popup runs an action on the selection, stops it, and replaces the selection', async (app, provider) => {
  const { page, server } = app;
  await addModel(server, ollamaModel(provider), { makeDefault: true });
  const note = await server.ipc('create_note', {
    input: { title: '写作', content: '第一段文字。\n\n第二段文字。\n\n第三段结尾。' },
  });
  await app.open('/');
  await openNote(app, note, '第一段文字。');
  const popup = page.locator('.ai-write-popup');
  const body = page.locator('.note-editor-content');

  // Each time the popup comes into the page, the text selected then.
  await page.evaluate(() => {
    window.popupShownFor = [];
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) {
          if (node.nodeType === 1 && (node.matches('.ai-write-popup') || node.querySelector('.ai-write-popup'))) {
            window.popupShownFor.push(getSelection().toString());
          }
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
  });

  // One character is not enough; a selection over two paragraphs offers the seven actions. The
  // popup came once, for a selection longer than the first one.
  await selectFromStart(page, ['Shift+ArrowRight']);
  await selectFromStart(page, ['Shift+ArrowDown', 'Shift+End']);
  const bar = popup.locator('.ai-write-bar');
  await bar.waitFor();
  const shownFor = await page.evaluate(() => window.popupShownFor);
  assert.equal(shownFor.length, 1, JSON.stringify(shownFor));
  assert.ok(shownFor[0].trim().length > 1, JSON.stringify(shownFor));
  assert.deepEqual(await bar.locator('.ant-btn').allInnerTexts(), ['续写', '总结', '改写', '扩展', '精简', '译英', '译中']);
  await saveScreenshot(page, 'ai-write-actions');

  const release = provider.next({ pieces: ['改写后的', '第一段'], hold: true, after: ['迟到的文字'] });
  await bar.getByRole('button', { name: '改写' }).click();
  const panel = popup.locator('.ai-write-panel');
  await panel.locator('.ai-write-body', { hasText: '改写后的第一段' }).waitFor();
  await panel.locator('.ai-write-cursor').waitFor();
  assert.deepEqual(app.callsOf('ai_write_assist')[0].args, {
    action: 'rewrite',
    selectedText: '第一段文字。 第二段文字。',
    // At the start of the note only the text after the selection goes with it.
    context: ' 第三段结尾。',
  });
  const sent = provider.requests[0].body.messages;
  assert.equal(sent.at(-1).content, '第一段文字。 第二段文字。');

  // A press outside leaves the running panel open, and so do a character typed before the text
  // and a new selection made meanwhile (only the first paragraph now). Each of these was handled
  // before the next one began, and the screenshot waits for a frame drawn after all of them.
  await page.locator('.note-title-input').click();
  await page.locator('.note-editor-content').focus();
  await page.keyboard.press('Control+Home');
  await page.keyboard.type('前');
  await page.keyboard.press('Shift+End');
  await saveScreenshot(page, 'ai-write-generating');
  assert.equal(await panel.isVisible(), true);
  assert.equal(await panel.locator('.ai-write-body').innerText(), '改写后的第一段');

  await panel.getByRole('button', { name: '停止' }).click();
  await app.waitForCall('cancel_ai_write_assist');
  await panel.getByRole('button', { name: '替换' }).waitFor();
  // The service saw its connection gone: what it holds back is never sent (the replaced text
  // below shows that none of it arrived).
  await waitFor(() => provider.dropped === 1, 'the service to see the answer dropped');
  release();
  assert.equal(await panel.locator('.ai-write-body').innerText(), '改写后的第一段');

  // Replace puts the answer in place of the text it was written for (both paragraphs, after the
  // character typed before them), not of the selection chosen while the answer ran.
  await panel.getByRole('button', { name: '替换' }).click();
  await popup.waitFor({ state: 'detached' });
  await waitFor(async () => (await body.innerText()).startsWith('前改写后的第一段\n'), 'the replaced paragraphs');
  assert.match(await body.innerText(), /^前改写后的第一段\n+第三段结尾。$/);
});

aiTest('the writing popup discards an answer, and shows a failure apart from it', async (app, provider) => {
  const { page, server } = app;
  const model = await addModel(server, ollamaModel(provider), { makeDefault: true });
  const note = await server.ipc('create_note', { input: { title: '短文', content: '开头的话。\n\n要总结的一段文字。' } });
  await app.open('/');
  await openNote(app, note, '开头的话。');
  const popup = page.locator('.ai-write-popup');

  // The second paragraph: its context is the text before it.
  await selectFromStart(page, ['End', 'ArrowRight', 'Shift+End']);
  provider.next({ pieces: ['一句话', '总结。'] });
  await popup.getByRole('button', { name: '总结' }).click();
  await popup.locator('.ai-write-body', { hasText: '一句话总结。' }).waitFor();
  await popup.getByRole('button', { name: '丢弃' }).waitFor();
  assert.deepEqual(app.callsOf('ai_write_assist')[0].args, {
    action: 'summarize',
    selectedText: '要总结的一段文字。',
    context: '开头的话。 ',
  });
  await saveScreenshot(page, 'ai-write-result');
  await popup.getByRole('button', { name: '丢弃' }).click();
  await popup.waitFor({ state: 'detached' });
  assert.match(await page.locator('.note-editor-content').innerText(), /要总结的一段文字。/);

  // A stream that breaks: the call's failure text is the result, after the event's.
  await selectFromStart(page, ['End', 'ArrowRight', 'Shift+End']);
  provider.next({ pieces: ['半句'], broken: true });
  await popup.getByRole('button', { name: '扩展' }).click();
  await waitFor(async () => /^错误: 流读取错误: /.test(await popup.locator('.ai-write-error').innerText()), 'the broken stream as the error');
  await popup.getByRole('button', { name: '丢弃' }).click();
  await popup.waitFor({ state: 'detached' });

  // Without a default model the call fails; its text is shown, and only "丢弃" is offered.
  await server.ipc('delete_ai_model', { id: model.id });
  await selectFromStart(page, ['End', 'ArrowRight', 'Shift+End']);
  await popup.getByRole('button', { name: '续写' }).click();
  const failure = popup.locator('.ai-write-error');
  await waitFor(async () => (await failure.innerText()).startsWith('错误: '), 'the failure shown');
  await popup.getByRole('button', { name: '丢弃' }).waitFor();
  assert.equal(await popup.getByRole('button', { name: '替换' }).count(), 0);
});

// ---------- model settings ----------

aiTest('models are added, edited, made default and deleted in the settings card', async (app) => {
  const { page, server } = app;
  await app.open('/settings');
  const card = page.locator('.ai-model-card');
  const row = (name) => card.locator('.ant-table-row').filter({ has: page.locator('td', { hasText: new RegExp(`^${name}`) }) });
  // The model a new library comes with is the default: its button is disabled.
  await row('Ollama Llama3').locator('.ant-tag', { hasText: '默认' }).waitFor();
  assert.equal(await row('Ollama Llama3').getByRole('button', { name: '设为默认' }).isDisabled(), true);
  assert.equal(await row('Ollama Llama3').locator('td').nth(1).innerText(), 'Ollama (本地)');

  await card.getByRole('button', { name: '添加模型' }).click();
  const dialog = page.locator('.ant-modal', { hasText: '添加 AI 模型' });
  await dialog.waitFor();
  const field = (label) => dialog.getByLabel(label, { exact: true });
  assert.equal(await field('API 地址').inputValue(), 'http://127.0.0.1:11434');
  // Missing fields are marked and nothing is sent.
  await dialog.getByRole('button', { name: '保存' }).click();
  await dialog.getByText('请输入模型名称').waitFor();
  await dialog.getByText('请输入或选择模型标识').waitFor();
  assert.equal(app.callsOf('create_ai_model').length, 0);

  await field('名称').fill('智谱');
  await field('API 地址').fill('http://example.invalid/custom');
  // Choosing a provider replaces the address, also a typed one.
  await field('提供商').click();
  await page.locator('.ant-select-item-option', { hasText: '智谱 AI (GLM)' }).click();
  await eventually(() => field('API 地址').inputValue(), 'https://open.bigmodel.cn/api/paas/v4', "智谱's address");
  // The key stays masked: no control reveals it.
  await field('API Key').fill('secret-key');
  assert.equal(await field('API Key').getAttribute('type'), 'password');
  assert.equal(await dialog.locator('.ant-input-password-icon').count(), 0);
  await field('模型标识').fill('GLM');
  const options = page.locator('.ant-select-dropdown:visible .ant-select-item-option');
  await waitFor(async () => (await options.count()) === 6, 'six presets for "GLM"');
  await field('模型标识').fill('air');
  await waitFor(async () => (await options.count()) === 2, 'two presets for "air"');
  assert.deepEqual(await options.allInnerTexts(), ['glm-4-air (轻量)', 'glm-4-airx']);
  await options.first().click();
  await saveScreenshot(page, 'ai-model-dialog');
  await dialog.getByRole('button', { name: '保存' }).click();
  await app.message('模型已添加').waitFor();
  assert.deepEqual(app.callsOf('create_ai_model')[0].args, {
    input: { name: '智谱', provider: 'zhipu', api_url: 'https://open.bigmodel.cn/api/paas/v4', api_key: 'secret-key', model_id: 'glm-4-air' },
  });

  // A second model whose key was never filled: the key is left out.
  await card.getByRole('button', { name: '添加模型' }).click();
  await dialog.waitFor();
  assert.equal(await field('名称').inputValue(), '');
  await field('名称').fill('本地');
  await field('模型标识').fill('qwen2.5:7b');
  await dialog.locator('.ant-modal-title').click();
  await dialog.getByRole('button', { name: '保存' }).click();
  await row('本地').waitFor();
  assert.deepEqual(app.callsOf('create_ai_model')[1].args, {
    input: { name: '本地', provider: 'ollama', api_url: 'http://127.0.0.1:11434', model_id: 'qwen2.5:7b' },
  });

  await server.ipc('create_ai_model', { input: { name: '外来', provider: 'mistral', api_url: 'http://x', model_id: 'm' } });

  // Make "本地" the default: its tag moves, its button is disabled, and it leads the list.
  await row('本地').getByRole('button', { name: '设为默认' }).click();
  await app.message('已设为默认模型').waitFor();
  await waitFor(async () => (await row('本地').locator('.ant-tag', { hasText: '默认' }).count()) === 1, 'the default tag on 本地');
  assert.equal(await row('本地').getByRole('button', { name: '设为默认' }).isDisabled(), true);
  assert.equal(await row('Ollama Llama3').locator('.ant-tag', { hasText: '默认' }).count(), 0);
  assert.equal(await row('Ollama Llama3').getByRole('button', { name: '设为默认' }).isDisabled(), false);
  // The list was reloaded: the model added elsewhere shows its unknown provider as stored.
  assert.equal(await row('外来').locator('td').nth(1).innerText(), 'mistral');
  assert.equal(await card.locator('.ant-table-row').first().locator('td').first().innerText(), '本地默认');

  // Edit "智谱": the stored key is filled in but masked; DeepSeek replaces its address.
  await row('智谱').getByRole('button', { name: '编辑' }).click();
  const editDialog = page.locator('.ant-modal', { hasText: '编辑 AI 模型' });
  await editDialog.waitFor();
  const editField = (label) => editDialog.getByLabel(label, { exact: true });
  assert.equal(await editField('API Key').inputValue(), 'secret-key');
  assert.equal(await editField('API Key').getAttribute('type'), 'password');
  await editField('提供商').click();
  await page.locator('.ant-select-item-option', { hasText: 'DeepSeek' }).click();
  await eventually(() => editField('API 地址').inputValue(), 'https://api.deepseek.com/v1', "DeepSeek's address");
  await editDialog.getByRole('button', { name: '保存' }).click();
  await app.message('模型已更新').waitFor();
  await waitFor(async () => (await row('智谱').locator('td').nth(1).innerText()) === 'DeepSeek', 'the provider column');
  const stored = (await server.ipc('list_ai_models')).find((m) => m.name === '智谱');
  assert.equal(stored.provider, 'deepseek');
  assert.equal(stored.api_url, 'https://api.deepseek.com/v1');
  assert.equal(stored.api_key, 'secret-key');
  await saveScreenshot(page, 'ai-model-card');

  // Delete behind its confirmation.
  await row('外来').getByRole('button', { name: '删除' }).click();
  await page.locator('.ant-popconfirm', { hasText: '确认删除此模型？' }).getByRole('button', { name: '删除' }).click();
  await app.message('模型已删除').waitFor();
  await waitFor(async () => (await card.locator('.ant-table-row').count()) === 3, 'three models left');
  assert.deepEqual((await server.ipc('list_ai_models')).map((m) => m.name), ['本地', 'Ollama Llama3', '智谱']);
});
