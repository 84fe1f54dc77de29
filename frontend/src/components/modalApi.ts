import type { App } from 'antd';

/** The application's own dialogs (`confirm`, `error`, ...), as `App.useApp()` hands them out. */
export type ModalApi = ReturnType<typeof App.useApp>['modal'];
