import { App } from 'antd';
import { useEffect } from 'react';

// When the process that runs the page ends unexpectedly, the program loads the page again with
// the query "restored=<why>" (the route kept). The page says what happened, once, and drops the
// query, so that nothing later reads it again.

const REASONS: Record<string, string> = {
  crashed: '界面的进程意外退出了',
  memory: '界面的进程用尽了内存',
};

export const RESTORED_TEXTS = {
  title: '界面已重新载入',
  body: (why: string) => `${why}，Cairnote 已重新载入界面。已保存的笔记都在，尚未保存的修改没能保留下来。`,
  ok: '知道了',
} as const;

/** Why the page was loaded again, taken from its address once; null for an ordinary start. */
function takeRestoredReason(): string | null {
  const query = new URLSearchParams(window.location.search);
  const why = query.get('restored');
  if (why === null) return null;
  window.history.replaceState(window.history.state, '', window.location.pathname + window.location.hash);
  return REASONS[why] ?? REASONS.crashed;
}

const restoredReason = takeRestoredReason();

/** Tells the user, once after start, that the interface was loaded again after its process ended. */
export function RestoredNotice() {
  const { modal } = App.useApp();
  useEffect(() => {
    if (restoredReason === null) return;
    modal.warning({
      title: RESTORED_TEXTS.title,
      content: RESTORED_TEXTS.body(restoredReason),
      okText: RESTORED_TEXTS.ok,
      className: 'restored-notice',
    });
  }, [modal]);
  return null;
}
