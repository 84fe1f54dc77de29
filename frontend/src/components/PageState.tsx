import { Empty, Spin } from 'antd';
import type { ReactNode } from 'react';
import './pageState.css';

/**
 * What a page shows where its content will be: a spinner and a line while it loads, or the
 * empty state with its text and, below it, what the user can do about it.
 */
export function PageState({ loading = false, text, className, children }: { loading?: boolean; text: string; className?: string; children?: ReactNode }) {
  return (
    <div className={className ? `page-state ${className}` : 'page-state'}>
      {loading ? (
        <>
          <Spin size="large" />
          <span className="page-state-text">{text}</span>
        </>
      ) : (
        <Empty description={text}>{children}</Empty>
      )}
    </div>
  );
}
