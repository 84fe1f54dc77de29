import {
  ArrowRightOutlined,
  CheckOutlined,
  CloseOutlined,
  CompressOutlined,
  ExpandAltOutlined,
  FileTextOutlined,
  LoadingOutlined,
  StopOutlined,
  SyncOutlined,
  TranslationOutlined,
} from '@ant-design/icons';
import type { Editor } from '@tiptap/core';
import type { Transaction } from '@tiptap/pm/state';
import { Button, theme, Tooltip } from 'antd';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { aiWriteAssist, cancelAiWriteAssist } from '../../api/commands';
import { onBackendEvent } from '../../api/events';
import type { AiWriteAction } from '../../api/types';
import { aiColors } from '../aiColors';
import { insertedContent, mappedRange, type DocumentRange } from './aiWriteContent';
import { EventGroup, failureText } from '../eventGroup';
import './aiWritePopup.css';

const ACTIONS: Array<{ key: AiWriteAction; label: string; icon: ReactNode }> = [
  { key: 'continue', label: '续写', icon: <ArrowRightOutlined /> },
  { key: 'summarize', label: '总结', icon: <FileTextOutlined /> },
  { key: 'rewrite', label: '改写', icon: <SyncOutlined /> },
  { key: 'expand', label: '扩展', icon: <ExpandAltOutlined /> },
  { key: 'shorten', label: '精简', icon: <CompressOutlined /> },
  { key: 'translate_en', label: '译英', icon: <TranslationOutlined /> },
  { key: 'translate_zh', label: '译中', icon: <TranslationOutlined /> },
];

/** How much surrounding text goes with a selection on each side, in UTF-16 code units. */
const CONTEXT_CHARS = 300;

function Sparkles({ size }: { size: number }) {
  return (
    <svg className="ai-write-sparkles" width={size} height={size} viewBox="0 0 24 24" fill="currentColor" aria-hidden>
      <path d="M10 2.5l1.9 5.6 5.6 1.9-5.6 1.9L10 17.5l-1.9-5.6L2.5 10l5.6-1.9L10 2.5z" />
      <path d="M18.5 13.5l.95 2.55 2.55.95-2.55.95-.95 2.55-.95-2.55L15 17l2.55-.95.95-2.55z" />
    </svg>
  );
}

/** The text of a document range, its blocks joined by one blank. */
function rangeText(editor: Editor, from: number, to: number): string {
  return editor.state.doc.textBetween(from, to, ' ');
}

/** Up to 300 characters right before the range and up to 300 right after it, joined directly. */
export function surroundingText(before: string, after: string): string {
  return before.slice(Math.max(0, before.length - CONTEXT_CHARS)) + after.slice(0, CONTEXT_CHARS);
}

/**
 * The writing assistant of the note editor: a selection of two or more characters offers the
 * actions, an action streams its answer into the panel, and the answer can replace the selection.
 * A request that failed shows its error apart from the answer and offers only "丢弃": an error
 * text never takes the place of what the user wrote.
 */
export function AiWritePopup({ editor }: { editor: Editor }) {
  const { token } = theme.useToken();
  const [visible, setVisible] = useState(false);
  const [position, setPosition] = useState({ top: 0, left: 0 });
  const [generating, setGenerating] = useState(false);
  const [result, setResult] = useState('');
  // "错误: …" of a request that failed; the answer's text received before it stays beside it.
  const [failure, setFailure] = useState<string | null>(null);
  const selected = useRef('');
  // Where the selected text stands, and where the text the running or shown answer was written
  // for stands: both kept in step with edits made meanwhile. "替换" puts the answer in the
  // latter, wherever the selection has moved since.
  const selectedRange = useRef<DocumentRange | null>(null);
  const target = useRef<DocumentRange | null>(null);
  // Read by the editor's and the document's handlers, which are registered once.
  const busy = useRef(false);
  const listeners = useRef<EventGroup | null>(null);
  const panel = useRef<HTMLDivElement>(null);

  const setBusy = (value: boolean) => {
    busy.current = value;
    setGenerating(value);
  };

  const clearResult = () => {
    setResult('');
    setFailure(null);
  };

  const removeListeners = () => {
    listeners.current?.remove();
    listeners.current = null;
  };

  useEffect(() => {
    const onSelection = () => {
      const { from, to } = editor.state.selection;
      if (from === to) {
        if (!busy.current) {
          setVisible(false);
          clearResult();
        }
        return;
      }
      const text = rangeText(editor, from, to);
      if (text.trim().length < 2) return;
      selected.current = text;
      selectedRange.current = { from, to };
      const frame = editor.view.dom.closest('.note-editor');
      if (frame) {
        const end = editor.view.coordsAtPos(to);
        const box = frame.getBoundingClientRect();
        setPosition({ top: end.bottom - box.top + 6, left: Math.max(0, end.left - box.left - 100) });
      }
      if (!busy.current) {
        clearResult();
        setVisible(true);
      }
    };
    const onPress = (event: MouseEvent) => {
      if (busy.current || panel.current?.contains(event.target as Node)) return;
      setVisible(false);
      clearResult();
    };
    const onTransaction = ({ transaction }: { transaction: Transaction }) => {
      if (!transaction.docChanged) return;
      selectedRange.current = mappedRange(selectedRange.current, transaction);
      target.current = mappedRange(target.current, transaction);
    };
    editor.on('selectionUpdate', onSelection);
    editor.on('transaction', onTransaction);
    document.addEventListener('mousedown', onPress);
    return () => {
      editor.off('selectionUpdate', onSelection);
      editor.off('transaction', onTransaction);
      document.removeEventListener('mousedown', onPress);
    };
  }, [editor]);

  // The editor going away ends what the popup listens to; the answer itself runs on.
  useEffect(() => () => removeListeners(), []);

  const run = async (action: AiWriteAction) => {
    if (busy.current) return;
    setBusy(true);
    clearResult();
    removeListeners();
    const { from, to } = editor.state.selection;
    target.current = selectedRange.current;
    const size = editor.state.doc.content.size;
    const context = surroundingText(rangeText(editor, 0, from), rangeText(editor, to, size));

    const group = new EventGroup();
    listeners.current = group;
    const end = () => {
      if (listeners.current !== group) return false;
      removeListeners();
      setBusy(false);
      return true;
    };
    await group.register([
      onBackendEvent('ai-write:token', (piece) => {
        if (listeners.current === group && typeof piece === 'string') setResult((text) => text + piece);
      }),
      onBackendEvent('ai-write:done', () => void end()),
      onBackendEvent('ai-write:error', (text) => {
        if (end()) setFailure(`错误: ${text}`);
      }),
    ]);
    try {
      await aiWriteAssist(action, selected.current, context);
    } catch (err) {
      // A stream that broke shows the event's text first; the call's failure text replaces it.
      if (listeners.current === group) removeListeners();
      if (listeners.current === null) {
        busy.current = false;
        setGenerating(false);
        setFailure(`错误: ${failureText(err)}`);
      }
    }
  };

  const stop = () => {
    cancelAiWriteAssist().catch(() => {});
    setBusy(false);
    removeListeners();
  };

  const discard = () => {
    target.current = null;
    clearResult();
    setVisible(false);
  };

  const replace = () => {
    if (!result || failure !== null) return;
    // The selection of the moment only when the text the answer was for is gone with its note.
    const { from, to } = target.current ?? editor.state.selection;
    target.current = null;
    editor.chain().focus().deleteRange({ from, to }).insertContentAt(from, insertedContent(result)).run();
    setVisible(false);
    clearResult();
  };

  const showPanel = generating || result !== '' || failure !== null;
  if (!visible && !showPanel) return null;
  return (
    <div
      ref={panel}
      className="ai-write-popup"
      style={{ ...aiColors(token), top: position.top, left: position.left }}
      // Keeps the editor's focus and selection while the popup is used.
      onMouseDown={(event) => {
        if (!(event.target as HTMLElement).closest('.ai-write-body')) event.preventDefault();
      }}
    >
      {!showPanel ? (
        <div className="ai-write-bar">
          <Sparkles size={13} />
          {ACTIONS.map((action) => (
            <Tooltip key={action.key} title={action.label} mouseEnterDelay={0.3}>
              <Button type="text" size="small" icon={action.icon} onClick={() => void run(action.key)}>
                {action.label}
              </Button>
            </Tooltip>
          ))}
        </div>
      ) : (
        <div className="ai-write-panel">
          <div className="ai-write-header">
            <Sparkles size={12} />
            <span>AI 写作辅助</span>
            {generating && <LoadingOutlined className="ai-write-spinner" />}
            <span className="ai-write-spacer" />
            {generating && (
              <Button type="text" size="small" danger icon={<StopOutlined />} onClick={stop}>
                停止
              </Button>
            )}
          </div>
          {(generating || result !== '') && (
            <div className="ai-write-body">
              {generating && result === '' ? (
                <span className="ai-write-waiting">生成中...</span>
              ) : (
                <>
                  {result}
                  {generating && <span className="ai-write-cursor" />}
                </>
              )}
            </div>
          )}
          {failure !== null && <div className="ai-write-error">{failure}</div>}
          {!generating && showPanel && (
            <div className="ai-write-footer">
              <Button size="small" icon={<CloseOutlined />} onClick={discard}>
                丢弃
              </Button>
              {failure === null && (
                <Button size="small" type="primary" icon={<CheckOutlined />} onClick={replace}>
                  替换
                </Button>
              )}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
