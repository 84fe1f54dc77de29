export * from './commands';
export * from './types';
export { assetUrl } from './asset';
export { emit, listen, invoke, connect, type UnlistenFn } from './client';
export { onBackendEvent, emitAlwaysOnTopChanged, type BackendEvents, type BackendEventName } from './events';
export { appWindow, loadStore, openFileDialog, type KeyValueStore } from './platform';
