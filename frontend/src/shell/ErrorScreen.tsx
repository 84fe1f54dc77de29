import { CopyOutlined, SaveOutlined } from '@ant-design/icons';
import { App, Button, Input, Result } from 'antd';
import { Component, Fragment, useEffect, useRef, useState, type ErrorInfo, type ReactNode } from 'react';
import { onBackendEvent } from '../api/events';
import { LeaveQuestion } from '../components/saving/LeaveQuestion';
import {
  confirmLeaving,
  holdUnsavedEdits,
  releaseUnsavedEdits,
  useLeaveStore,
  type RescuedEdits,
  type UnsavedEdits,
} from '../components/saving/unsavedEdits';
import { quitWhenLeft } from './useShellListeners';

/** Edits of the page that was on screen when the interface failed to draw, with their name. */
interface Kept extends RescuedEdits {
  name: string;
}

interface State {
  error: unknown;
  hasError: boolean;
  /** Bumped by "重试" so that everything below is drawn afresh, with fresh component state. */
  attempt: number;
  kept: Kept | null;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message || '未知错误';
  if (typeof error === 'string' && error !== '') return error;
  return '未知错误';
}

/**
 * The edits the page holds, taken while the failed drawing has not yet taken the page (and its
 * editor) away.
 */
function keepUnsavedEdits(): Kept | null {
  const held = useLeaveStore.getState().held;
  const rescued = held?.rescue?.() ?? null;
  return held && rescued ? { ...rescued, name: held.name() } : null;
}

/**
 * Replaces the whole interface with an error result when drawing any part of it fails. What was
 * typed and not saved is not lost with the page: the error screen shows it, can save it, and
 * holds it as the page did (the tray's quit and "重试" ask first).
 */
export class ErrorScreen extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, hasError: false, attempt: 0, kept: null };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, hasError: true, kept: keepUnsavedEdits() };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('页面出错了', error, info.componentStack);
  }

  private retry = () => {
    this.setState((s) => ({ error: null, hasError: false, attempt: s.attempt + 1, kept: null }));
  };

  render() {
    if (this.state.hasError) {
      return <ErrorResult error={this.state.error} kept={this.state.kept} onRetry={this.retry} />;
    }
    return <Fragment key={this.state.attempt}>{this.props.children}</Fragment>;
  }
}

function ErrorResult({ error, kept, onRetry }: { error: unknown; kept: Kept | null; onRetry: () => void }) {
  const { message } = App.useApp();
  // What became of the kept edits: stored, or dropped by the question's "不保存".
  const [settled, setSettled] = useState<'saved' | 'dropped' | null>(null);
  const [saving, setSaving] = useState(false);
  const latestMessage = useRef(message);
  latestMessage.current = message;

  const save = async (): Promise<boolean> => {
    if (!kept) return true;
    setSaving(true);
    const stored = await kept.save().catch(() => false);
    setSaving(false);
    if (stored) setSettled('saved');
    return stored;
  };
  const latestSave = useRef(save);
  latestSave.current = save;

  // Held as the page held them, so that leaving (the tray's quit, "重试") asks first.
  useEffect(() => {
    if (!kept || settled) return;
    const edits: UnsavedEdits = {
      name: () => kept.name,
      save: () => latestSave.current(),
      discard: () => setSettled('dropped'),
      // A quit that failed after "不保存": the text in the box is held again.
      keep: () => setSettled((now) => (now === 'dropped' ? null : now)),
    };
    holdUnsavedEdits(edits);
    return () => releaseUnsavedEdits(edits);
  }, [kept, settled]);

  // The shell that takes the tray's quit is gone with the page.
  useEffect(() => {
    const registration = onBackendEvent('app:quit-requested', () => void quitWhenLeft(latestMessage.current));
    return () => void registration.then((unlisten) => unlisten());
  }, []);

  const retry = async () => {
    if (await confirmLeaving()) onRetry();
  };

  const copy = async () => {
    if (!kept) return;
    try {
      await navigator.clipboard.writeText(kept.text);
      message.success('已复制');
    } catch {
      message.error('复制失败，请在文本框中选中后复制');
    }
  };

  return (
    <div className="error-screen">
      <Result
        status="error"
        title="页面出错了"
        subTitle={messageOf(error)}
        extra={
          <Button type="primary" onClick={() => void retry()}>
            重试
          </Button>
        }
      />
      {kept && (
        <div className="error-screen-kept">
          <p className="error-screen-kept-title">
            {settled === 'saved'
              ? `「${kept.name}」的修改已保存。`
              : settled === 'dropped'
                ? `「${kept.name}」的修改没有保存。`
                : `「${kept.name}」有未保存的修改，内容保留在下面：`}
          </p>
          <Input.TextArea className="error-screen-kept-text" value={kept.text} readOnly autoSize={{ minRows: 4, maxRows: 14 }} />
          <div className="error-screen-kept-actions">
            <Button icon={<CopyOutlined />} onClick={() => void copy()}>
              复制
            </Button>
            {settled === null && (
              <Button type="primary" icon={<SaveOutlined />} loading={saving} onClick={() => void save()}>
                保存
              </Button>
            )}
          </div>
        </div>
      )}
      <LeaveQuestion />
    </div>
  );
}
