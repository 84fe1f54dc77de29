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

/** The one event the page sends: the window's always-on-top state changed from the page. */
export function emitAlwaysOnTopChanged(value: boolean): Promise<void> {
  return emit('ui:always-on-top-changed', value);
}
