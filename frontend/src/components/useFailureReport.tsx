import { App } from 'antd';
import { useCallback } from 'react';

/**
 * Shows a failed command's text after the page's prefix ("导出失败: " and the like): as a
 * transient message, or in a modal dialog when the text runs over several lines, which a
 * message would squeeze into one.
 */
export function useFailureReport(): (prefix: string, error: unknown) => void {
  const { message, modal } = App.useApp();
  return useCallback(
    (prefix: string, error: unknown) => {
      const text = `${prefix}${String(error)}`;
      if (!text.includes('\n')) {
        message.error(text);
        return;
      }
      modal.error({
        title: prefix.replace(/[:：]\s*$/, '') || '操作失败',
        content: <div style={{ whiteSpace: 'pre-wrap', wordBreak: 'break-word' }}>{String(error)}</div>,
        okText: '知道了',
      });
    },
    [message, modal],
  );
}
