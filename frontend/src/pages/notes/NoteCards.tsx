import { DeleteOutlined, ExportOutlined } from '@ant-design/icons';
import { Button, Card, Tooltip } from 'antd';
import { useLayoutEffect, useRef, useState, type MouseEvent } from 'react';
import type { Note, PageResult } from '../../api/types';
import { ConfirmIconButton } from '../../components/ConfirmIconButton';
import { bodyPreview, formatRelativeTime } from '../../components/text';
import { NoteMarkers } from './NoteMarkers';
import type { NoteActions } from './NotesTable';

const PER_ROW = 3;
const ROW_HEIGHT = 182;
const MAX_HEIGHT = 600;
/** Rows drawn beyond each edge of the view, so that scrolling never shows a gap. */
const OVERSCAN = 3;

/** The rows to draw for a scroll position: those in view and OVERSCAN more on each side. */
export function visibleRows(scrollTop: number, viewHeight: number, rowCount: number): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(rowCount, Math.ceil((scrollTop + viewHeight) / ROW_HEIGHT) + OVERSCAN);
  return [first, last];
}

interface Props extends NoteActions {
  result: PageResult;
  loading: boolean;
  onPage(page: number): void;
}

/** The card view: notes in rows of three, only the rows near the view drawn. */
export function NoteCards({ result, loading, onPage, open, exportNote, remove }: Props) {
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const notes = result.items;
  const rowCount = Math.ceil(notes.length / PER_ROW);
  const height = Math.min(ROW_HEIGHT * rowCount, MAX_HEIGHT);

  // A new page starts at its top.
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
    setScrollTop(0);
  }, [notes]);

  if (loading) {
    return (
      <div className="note-card-row note-card-row-static">
        {[0, 1, 2].map((i) => (
          <Card key={i} loading className="note-card note-card-placeholder" />
        ))}
      </div>
    );
  }

  const [first, last] = visibleRows(scrollTop, height, rowCount);
  const rows = [];
  for (let row = first; row < last; row++) {
    rows.push(
      <div key={row} className="note-card-row" style={{ top: row * ROW_HEIGHT }}>
        {notes.slice(row * PER_ROW, row * PER_ROW + PER_ROW).map((note) => (
          <NoteCard key={note.id} note={note} open={open} exportNote={exportNote} remove={remove} />
        ))}
      </div>,
    );
  }

  const pages = Math.ceil(result.total / result.page_size);
  return (
    <>
      <div
        ref={scroller}
        className="note-card-scroll"
        style={{ height }}
        onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
      >
        <div className="note-card-canvas" style={{ height: ROW_HEIGHT * rowCount }}>
          {rows}
        </div>
      </div>
      {result.total > result.page_size && (
        <div className="note-card-pager">
          <Button size="small" disabled={result.page <= 1} onClick={() => onPage(result.page - 1)}>
            上一页
          </Button>
          <span className="note-card-pager-text">
            {result.page} / {pages}
          </span>
          <Button size="small" disabled={result.page >= pages} onClick={() => onPage(result.page + 1)}>
            下一页
          </Button>
        </div>
      )}
    </>
  );
}

function NoteCard({ note, open, exportNote, remove }: { note: Note } & NoteActions) {
  const preview = bodyPreview(note.content);
  const stop = (e: MouseEvent | undefined) => e?.stopPropagation();
  return (
    <Card
      hoverable
      size="small"
      className={note.is_pinned ? 'note-card note-card-pinned' : 'note-card'}
      onClick={() => open(note)}
    >
      <h5 className="note-card-title">
        <span className="note-card-title-text">{note.title || '未命名'}</span>
        <NoteMarkers note={note} />
      </h5>
      <p className={preview ? 'note-card-preview' : 'note-card-preview note-card-preview-empty'}>{preview || '暂无内容'}</p>
      <div className="note-card-footer">
        <span className="note-card-meta">
          {formatRelativeTime(note.updated_at)}
          {note.word_count > 0 && ` · ${note.word_count} 字`}
        </span>
        <span className="note-card-actions" onClick={stop}>
          <Tooltip title="导出">
            <Button type="text" size="small" icon={<ExportOutlined />} aria-label="导出" onClick={() => exportNote(note)} />
          </Tooltip>
          <ConfirmIconButton danger icon={<DeleteOutlined />} label="删除" confirm="确认删除？" onConfirm={() => remove(note)} />
        </span>
      </div>
    </Card>
  );
}
