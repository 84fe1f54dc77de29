import { App } from 'antd';
import { useEffect, useRef } from 'react';
import { useNavigate } from 'react-router';
import { takePendingOpenMdPath } from '../api/commands';
import { onBackendEvent } from '../api/events';
import type { UnlistenFn } from '../api/client';
import { exitProgram } from '../api/platform';
import type { SyncPushOutcome } from '../api/types';
import { leaveBy, useLeaveStore } from '../components/saving/unsavedEdits';
import { updateWatcher } from '../components/update/updateWatcher';
import { useUiStore } from '../stores/ui';
import { useOpenMarkdown } from './useOpenMarkdown';

/** The message for a push that the tray started. */
export function pushOutcomeMessage(outcome: SyncPushOutcome): { type: 'success' | 'error'; text: string } {
  if (outcome.success) {
    const n = outcome.stats?.notesCount;
    return { type: 'success', text: typeof n === 'number' ? `已同步 ${n} 条笔记到云端` : '同步成功' };
  }
  return { type: 'error', text: `同步失败：${outcome.error || '未知错误'}` };
}

type MessageApi = ReturnType<typeof App.useApp>['message'];

/** The tray's "检查更新": one message that loads, then says how the check went. */
export async function checkFromTray(message: MessageApi): Promise<void> {
  const key = 'tray-check-update';
  message.open({ key, type: 'loading', content: '正在检查更新…', duration: 0 });
  const result = await updateWatcher.getState().manualCheck();
  if (result.error !== undefined) message.open({ key, type: 'error', content: `检查更新失败：${result.error}` });
  else if (result.found) message.destroy(key);
  else message.open({ key, type: 'success', content: '已是最新版本' });
}

/** Resolves once no question before leaving is on screen. */
function noQuestionOpen(): Promise<void> {
  if (useLeaveStore.getState().question === null) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = useLeaveStore.subscribe((state) => {
      if (state.question !== null) return;
      stop();
      resolve();
    });
  });
}

/**
 * Ends the program once the page may be left. A question already on screen (asked for another
 * road out) is answered first: the quit is not dropped, it asks in its turn when the edits are
 * still there, and ends the program at once when that answer saved or dropped them. Edits
 * dropped for a quit that fails are unsaved edits again.
 */
export async function quitWhenLeft(message: MessageApi): Promise<void> {
  await noQuestionOpen();
  try {
    await leaveBy(async () => (await exitProgram(), true));
  } catch (err) {
    message.error(`退出失败: ${String(err)}`);
  }
}

/**
 * What the layout does for the whole application: the file handed over at launch, and the
 * listeners for the tray, for second launches and for always-on-top changes made in the tray.
 */
export function useShellListeners({ openPalette }: { openPalette(): void }): void {
  const { message } = App.useApp();
  const navigate = useNavigate();
  const openMarkdown = useOpenMarkdown();
  // The listeners are registered once and read the latest callbacks: re-registering them on every
  // navigation would leave moments in which an event finds no listener.
  const latest = useRef({ message, navigate, openMarkdown, openPalette });
  latest.current = { message, navigate, openMarkdown, openPalette };

  useEffect(() => {
    let alive = true;
    const openAtLaunch = (path: string) => latest.current.openMarkdown(path, (error) => `打开 ${path} 失败: ${error}`);

    takePendingOpenMdPath().then(
      (path) => {
        if (alive && path) void openAtLaunch(path);
      },
      () => {},
    );

    const ui = useUiStore.getState();
    const registrations: Promise<UnlistenFn>[] = [
      onBackendEvent('open-md-file', (path) => {
        if (typeof path === 'string' && path !== '') void openAtLaunch(path);
      }),
      onBackendEvent('tray:new-note', () => ui.openCreateModal()),
      onBackendEvent('tray:open-daily', () => latest.current.navigate('/daily')),
      onBackendEvent('tray:open-search', () => latest.current.openPalette()),
      onBackendEvent('sync:manual-push-result', (outcome) => {
        const { type, text } = pushOutcomeMessage(outcome ?? { success: false });
        if (type === 'success') latest.current.message.success(text);
        else latest.current.message.error(text);
      }),
      onBackendEvent('tray:check-update', () => void checkFromTray(latest.current.message)),
      // The tray hands its quit to the page while edits are unsaved; the page ends the program
      // once they are saved or dropped, and "取消" keeps it running.
      onBackendEvent('app:quit-requested', () => void quitWhenLeft(latest.current.message)),
      // The tray has already set the window: apply the state without telling the backend again.
      onBackendEvent('app:always-on-top-changed', (value) => {
        if (typeof value === 'boolean') void useUiStore.getState().setAlwaysOnTop(value, { skipEmit: true });
      }),
    ];
    return () => {
      alive = false;
      for (const registration of registrations) void registration.then((unlisten) => unlisten());
    };
  }, []);
}
