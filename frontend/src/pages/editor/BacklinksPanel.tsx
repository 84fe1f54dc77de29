import { LinkOutlined } from '@ant-design/icons';
import type { NoteLink } from '../../api/types';
import { formatRelativeTime } from '../../components/text';

/** The notes that link to this one; shown only when there is one. */
export function BacklinksPanel({ backlinks, onOpen }: { backlinks: NoteLink[]; onOpen: (id: number) => void }) {
  if (backlinks.length === 0) return null;
  return (
    <section className="backlinks-panel">
      <div className="backlinks-header">
        <LinkOutlined /> 反向链接 ({backlinks.length})
      </div>
      {backlinks.map((link) => (
        <button type="button" key={link.source_id} className="backlinks-row" onClick={() => onOpen(link.source_id)}>
          <span className="backlinks-title">{link.source_title}</span>
          <span className="backlinks-time">{formatRelativeTime(link.updated_at)}</span>
        </button>
      ))}
    </section>
  );
}
