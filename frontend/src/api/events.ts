import { emit, listen, type UnlistenFn } from './client';
import type { ExportProgress, ExportResult, ImportProgress, ImportResult, SyncPushOutcome, Task } from './types';

/** Events the backend sends to the page, with their payloads. */
export interface BackendEvents {
  'open-md-file': string;
  'tray:new-note': null;
  'tray:open-daily': null;
  'tray:open-search': null;
  'tray:check-update': null;
  'sync:manual-push-result': SyncPushOutcome;
  'sync:auto-triggered': SyncPushOutcome;
  'app:always-on-top-changed': boolean;
  /** The tray's quit, handed to the page because it holds unsaved edits. */
  'app:quit-requested': null;
  'task:reminder': Task;
  'import:progress': ImportProgress;
  'import:done': ImportResult;
  'export:progress': ExportProgress;
  'export:done': ExportResult;
  'ai:token': string;
  /** The conversation id once the answer is stored, or "cancelled". */
  'ai:done': number | 'cancelled';
  'ai:error': string;
  'ai-write:token': string;
  'ai-write:done': string;
  'ai-write:error': string;
}

export type BackendEventName = keyof BackendEvents;

export function onBackendEvent<K extends BackendEventName>(
  name: K,
  handler: (payload: BackendEvents[K]) => void,
): Promise<UnlistenFn> {
  return listen<BackendEvents[K]>(name, handler);
}

/** The window's always-on-top state changed from the page. */
export function emitAlwaysOnTopChanged(value: boolean): Promise<void> {
  return emit('ui:always-on-top-changed', value);
}

/** Whether the page holds unsaved edits: while it does, the tray's quit asks the page first. */
export function emitUnsavedEditsChanged(held: boolean): Promise<void> {
  return emit('ui:unsaved-edits-changed', held);
}
