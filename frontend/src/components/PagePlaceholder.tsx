import { Empty } from 'antd';
import type { ReactNode } from 'react';

/** Stands in for a page whose content is not part of the interface yet. */
export function PagePlaceholder({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <section className="page-placeholder" aria-label={title}>
      <h2 className="page-title">{title}</h2>
      {children ?? <Empty description="此页面尚未开放" />}
    </section>
  );
}
