import {
  DeleteOutlined,
  EditOutlined,
  MessageOutlined,
  MoreOutlined,
  PlusOutlined,
  ReadOutlined,
  SendOutlined,
  StopOutlined,
} from '@ant-design/icons';
import { App, Button, Dropdown, Input, Select, Switch, theme, Tooltip } from 'antd';
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import {
  createAiConversation,
  deleteAiConversation,
  listAiConversations,
  listAiMessages,
  listAiModels,
  updateAiConversationModel,
} from '../../api/commands';
import type { AiConversation, AiMessage, AiModel, Id } from '../../api/types';
import { aiColors } from '../../components/aiColors';
import { failureText } from '../../components/eventGroup';
import { formatRelativeTime } from '../../components/text';
import { AiMarkdown } from './AiMarkdown';
import { chatRun, useChatRun, type ChatRunObserver } from './chatRun';
import { referenceCount } from './references';
import './ai.css';

function MessageItem({ message }: { message: AiMessage }) {
  const mine = message.role === 'user';
  const references = referenceCount(message.references);
  return (
    <div className={mine ? 'ai-message ai-message-user' : 'ai-message ai-message-assistant'}>
      <div className="ai-avatar">{mine ? '我' : 'AI'}</div>
      <div className="ai-message-body">
        <div className="ai-bubble">{mine ? <div className="ai-plain">{message.content}</div> : <AiMarkdown text={message.content} />}</div>
        {references > 0 && (
          <div className="ai-references">
            <ReadOutlined /> 参考了 {references} 篇笔记
          </div>
        )}
      </div>
    </div>
  );
}

function ConversationRow({
  conversation,
  selected,
  onSelect,
  onDelete,
}: {
  conversation: AiConversation;
  selected: boolean;
  onSelect: () => void;
  onDelete: () => void;
}) {
  return (
    <div className={selected ? 'ai-conversation ai-conversation-selected' : 'ai-conversation'} onClick={onSelect}>
      <MessageOutlined className="ai-conversation-icon" />
      <div className="ai-conversation-text">
        <div className="ai-conversation-title">{conversation.title}</div>
        <div className="ai-conversation-time">{formatRelativeTime(conversation.updated_at)}</div>
      </div>
      <Dropdown
        trigger={['click']}
        menu={{
          items: [{ key: 'delete', label: '删除', icon: <DeleteOutlined />, danger: true }],
          onClick: ({ domEvent }) => {
            domEvent.stopPropagation();
            onDelete();
          },
        }}
      >
        <Button
          type="text"
          size="small"
          className="ai-conversation-more"
          aria-label="更多"
          icon={<MoreOutlined />}
          onClick={(event) => event.stopPropagation()}
        />
      </Dropdown>
    </div>
  );
}

/** Conversations with the assistant: the list on the left, the selected one on the right. */
export function AiChatPage() {
  const { message, modal } = App.useApp();
  const { token } = theme.useToken();
  const [conversations, setConversations] = useState<AiConversation[]>([]);
  // A question still running from an earlier visit opens its conversation, with its stop.
  const [selectedId, setSelectedId] = useState<Id | null>(() => chatRun.getState().conversationId);
  const [messages, setMessages] = useState<AiMessage[]>([]);
  const [models, setModels] = useState<AiModel[]>([]);
  const [input, setInput] = useState('');
  const [useRag, setUseRag] = useState(true);
  // The running question lives beyond the page; "停止" stops it, whichever conversation is selected.
  const sending = useChatRun((run) => run.conversationId !== null);
  const streaming = useChatRun((run) => run.streaming);
  const end = useRef<HTMLDivElement>(null);
  const alive = useRef(true);

  const loadConversations = useCallback(async () => {
    try {
      const list = await listAiConversations();
      if (alive.current) setConversations(list);
    } catch {
      if (alive.current) setConversations([]);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void loadConversations();
    listAiModels().then(
      (list) => alive.current && setModels(list),
      () => alive.current && setModels([]),
    );
    return () => {
      alive.current = false;
    };
  }, [loadConversations]);

  useEffect(() => {
    if (selectedId === null) {
      setMessages([]);
      return;
    }
    let current = true;
    listAiMessages(selectedId).then(
      (list) => current && setMessages(list),
      (err) => current && message.error(`加载消息失败: ${failureText(err)}`),
    );
    return () => {
      current = false;
    };
  }, [selectedId, message]);

  useEffect(() => {
    end.current?.scrollIntoView({ behavior: 'smooth', block: 'end' });
  }, [messages, streaming]);

  const newConversation = async () => {
    try {
      const created = await createAiConversation();
      await loadConversations();
      setSelectedId(created.id);
    } catch (err) {
      message.error(`创建对话失败: ${failureText(err)}`);
    }
  };

  const removeConversation = async (id: Id) => {
    try {
      await deleteAiConversation(id);
      if (id === selectedId) setSelectedId(null);
      await loadConversations();
    } catch (err) {
      message.error(`删除对话失败: ${failureText(err)}`);
    }
  };

  const switchModel = async (modelId: Id) => {
    if (selectedId === null) return;
    const id = selectedId;
    try {
      await updateAiConversationModel(id, modelId);
      setConversations((list) => list.map((c) => (c.id === id ? { ...c, model_id: modelId } : c)));
    } catch (err) {
      message.error(`切换模型失败: ${failureText(err)}`);
    }
  };

  const showSendFailure = (text: string) => {
    if (text.includes('\n')) {
      modal.error({
        title: 'AI 请求失败',
        width: 520,
        content: <pre className="ai-error-text">{text}</pre>,
      });
    } else {
      message.error(`发送失败: ${text}`);
    }
  };

  // How the running question's end shows while the page is open; the latest handlers count.
  const observer = useRef<ChatRunObserver>({ done() {}, streamError() {}, settled() {} });
  observer.current = {
    done(conversationId) {
      listAiMessages(conversationId).then(
        (list) => alive.current && setMessages(list),
        () => {},
      );
      void loadConversations();
    },
    streamError(text) {
      message.error(`AI 错误: ${text}`);
    },
    settled(_conversationId, failure) {
      // A stopped answer is reported done before it is stored and its conversation named; the
      // command itself returns after both, so the list is read again then.
      if (failure === null) void loadConversations();
      else giveBackUnsent();
    },
  };

  // A question that failed comes back to the input with its failure, also one that failed while
  // the page was closed: the text typed is not lost with the answer.
  const giveBackUnsent = () => {
    const unsent = chatRun.getState().takeUnsent();
    if (unsent === null) return;
    setSelectedId(unsent.conversationId);
    setInput((typed) => (typed.trim() === '' ? unsent.question : typed));
    showSendFailure(unsent.failure);
  };
  const giveBack = useRef(giveBackUnsent);
  giveBack.current = giveBackUnsent;
  useEffect(() => giveBack.current(), []);
  useEffect(() => {
    chatRun.getState().observe({
      done: (id) => observer.current.done(id),
      streamError: (text) => observer.current.streamError(text),
      settled: (id, failure) => observer.current.settled(id, failure),
    });
    return () => chatRun.getState().observe(null);
  }, []);

  const send = async () => {
    const question = input.trim();
    if (!question || selectedId === null || sending) return;
    const conversationId = selectedId;
    setInput('');
    setMessages((list) => [
      ...list,
      {
        id: Date.now(),
        conversation_id: conversationId,
        role: 'user',
        content: question,
        references: null,
        created_at: new Date().toISOString(),
      },
    ]);
    await chatRun.getState().start(conversationId, question, useRag);
  };

  const stop = () => chatRun.getState().stop();

  const onInputKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      void send();
    }
  };

  const selected = conversations.find((c) => c.id === selectedId);
  const modelOptions = models.map((m) => ({ value: m.id, label: m.is_default ? `${m.name} (默认)` : m.name }));

  return (
    <div className="ai-page" style={aiColors(token)}>
      <aside className="ai-sidebar">
        <div className="ai-sidebar-top">
          <Button type="primary" block icon={<PlusOutlined />} onClick={() => void newConversation()}>
            新对话
          </Button>
        </div>
        <div className="ai-conversations">
          {conversations.length === 0 ? (
            <div className="ai-conversations-empty">暂无对话</div>
          ) : (
            conversations.map((c) => (
              <ConversationRow
                key={c.id}
                conversation={c}
                selected={c.id === selectedId}
                onSelect={() => setSelectedId(c.id)}
                onDelete={() => void removeConversation(c.id)}
              />
            ))
          )}
        </div>
      </aside>

      {selectedId === null ? (
        <section className="ai-main ai-main-empty">
          <MessageOutlined className="ai-empty-icon" />
          <div className="ai-empty-text">选择或创建一个对话开始 AI 问答</div>
          <Button type="primary" icon={<PlusOutlined />} onClick={() => void newConversation()}>
            开始新对话
          </Button>
        </section>
      ) : (
        <section className="ai-main">
          <header className="ai-header">
            <div className="ai-header-title">{selected?.title || '对话'}</div>
            <Tooltip title="切换当前会话使用的 AI 模型">
              <Select
                size="small"
                className="ai-model-select"
                style={{ width: 180 }}
                value={selected?.model_id}
                options={modelOptions}
                placeholder="选择模型"
                disabled={sending || models.length === 0}
                onChange={(value: Id) => void switchModel(value)}
              />
            </Tooltip>
            <div className="ai-header-spacer" />
            <Tooltip title="启用 RAG：搜索相关笔记作为上下文">
              <span className="ai-rag">
                <ReadOutlined />
                <Switch size="small" checked={useRag} onChange={setUseRag} aria-label="参考笔记" />
              </span>
            </Tooltip>
          </header>

          <div className="ai-messages">
            {messages.length === 0 && !sending ? (
              <div className="ai-messages-empty">
                <EditOutlined className="ai-messages-empty-icon" />
                <div>输入问题开始对话，AI 会参考你的笔记内容回答</div>
              </div>
            ) : (
              <>
                {messages.map((m) => (
                  <MessageItem key={m.id} message={m} />
                ))}
                {sending && streaming !== '' && (
                  <div className="ai-message ai-message-assistant ai-message-streaming">
                    <div className="ai-avatar">AI</div>
                    <div className="ai-message-body">
                      <div className="ai-bubble">
                        <AiMarkdown text={streaming} />
                        <span className="ai-cursor" />
                      </div>
                    </div>
                  </div>
                )}
              </>
            )}
            <div ref={end} />
          </div>

          <footer className="ai-input">
            <Input.TextArea
              value={input}
              autoSize={{ minRows: 1, maxRows: 4 }}
              placeholder="输入问题… (Enter 发送，Shift+Enter 换行)"
              disabled={sending}
              onChange={(event) => setInput(event.target.value)}
              onKeyDown={onInputKey}
            />
            {sending ? (
              <Button danger icon={<StopOutlined />} onClick={stop}>
                停止
              </Button>
            ) : (
              <Button type="primary" icon={<SendOutlined />} disabled={input.trim() === ''} onClick={() => void send()}>
                发送
              </Button>
            )}
          </footer>
        </section>
      )}
    </div>
  );
}
