import { DeleteOutlined, EditOutlined, ExportOutlined } from '@ant-design/icons';
import { Button, Table, Tooltip, type TableColumnsType } from 'antd';
import { Link } from 'react-router';
import type { Id, Note, PageResult } from '../../api/types';
import { ConfirmIconButton } from '../../components/ConfirmIconButton';
import { formatRelativeTime } from '../../components/text';
import { NoteMarkers } from './NoteMarkers';

export interface NoteActions {
  open(note: Note): void;
  exportNote(note: Note): void;
  remove(note: Note): void;
}

interface Props extends NoteActions {
  result: PageResult;
  loading: boolean;
  folderNames: Map<Id, string>;
  onPage(page: number): void;
}

/** The table view: one row a note, with the backend's paging. */
export function NotesTable({ result, loading, folderNames, onPage, open, exportNote, remove }: Props) {
  const columns: TableColumnsType<Note> = [
    {
      title: '标题',
      key: 'title',
      ellipsis: true,
      render: (_, note) => (
        <span className="notes-title-cell">
          <a className="notes-title-link" onClick={() => open(note)}>
            {note.title || '未命名'}
          </a>
          <NoteMarkers note={note} />
        </span>
      ),
    },
    {
      title: '目录',
      key: 'folder',
      width: 100,
      ellipsis: true,
      render: (_, note) => {
        const name = note.folder_id !== null ? folderNames.get(note.folder_id) : undefined;
        return name !== undefined ? (
          <Link to={`/notes?folder=${note.folder_id}`}>{name}</Link>
        ) : (
          <span className="text-secondary">—</span>
        );
      },
    },
    {
      title: '字数',
      dataIndex: 'word_count',
      width: 70,
      render: (count: number) => <span className="text-secondary">{count}</span>,
    },
    {
      title: '更新时间',
      dataIndex: 'updated_at',
      width: 110,
      render: (stamp: string) => formatRelativeTime(stamp),
    },
    {
      title: '操作',
      key: 'actions',
      width: 120,
      render: (_, note) => (
        <span className="notes-row-actions">
          <Tooltip title="编辑">
            <Button type="text" size="small" icon={<EditOutlined />} aria-label="编辑" onClick={() => open(note)} />
          </Tooltip>
          <Tooltip title="导出">
            <Button type="text" size="small" icon={<ExportOutlined />} aria-label="导出" onClick={() => exportNote(note)} />
          </Tooltip>
          <ConfirmIconButton danger icon={<DeleteOutlined />} label="删除" confirm="确认删除此笔记？" onConfirm={() => remove(note)} />
        </span>
      ),
    },
  ];

  return (
    <Table<Note>
      className="notes-table"
      size="small"
      rowKey="id"
      loading={loading}
      columns={columns}
      dataSource={result.items}
      pagination={{
        current: result.page,
        pageSize: result.page_size,
        total: result.total,
        showTotal: (total) => `共 ${total} 篇`,
        showSizeChanger: false,
        onChange: onPage,
      }}
    />
  );
}
