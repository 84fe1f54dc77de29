import { DeleteOutlined, ExclamationCircleFilled } from '@ant-design/icons';
import { App, Button, Empty, Popconfirm, Table, type TableColumnsType } from 'antd';
import { useCallback, useEffect, useRef, useState } from 'react';
import { emptyTrash, listTrash, permanentDeleteNote, restoreNote } from '../../api/commands';
import type { Note, PageResult } from '../../api/types';
import '../../components/narrowPage.css';
import { formatRelativeTime } from '../../components/text';
import { useTabStore } from '../../stores/tabs';
import './trash.css';

const PAGE_SIZE = 20;
const EMPTY_PAGE: PageResult = { items: [], total: 0, page: 1, page_size: PAGE_SIZE };

/** The notes in the trash: restore or purge them one by one, or empty the trash. */
export function TrashPage() {
  const { message, modal } = App.useApp();
  const closeTab = useTabStore((s) => s.closeTab);
  const closeTabsByIds = useTabStore((s) => s.closeTabsByIds);
  const [result, setResult] = useState<PageResult>(EMPTY_PAGE);
  const [loading, setLoading] = useState(true);
  const shown = useRef(result);
  shown.current = result;

  const load = useCallback(
    async (page: number) => {
      setLoading(true);
      try {
        setResult(await listTrash(page, PAGE_SIZE));
      } catch (err) {
        message.error(String(err));
      } finally {
        setLoading(false);
      }
    },
    [message],
  );

  useEffect(() => {
    void load(1);
  }, [load]);

  const restore = async (note: Note) => {
    try {
      await restoreNote(note.id);
    } catch (err) {
      message.error(String(err));
      return;
    }
    message.success('恢复成功');
    void load(shown.current.page);
  };

  const purge = async (note: Note) => {
    try {
      await permanentDeleteNote(note.id);
    } catch (err) {
      message.error(String(err));
      return;
    }
    closeTab(note.id);
    message.success('已永久删除');
    void load(shown.current.page);
  };

  const confirmEmpty = () => {
    modal.confirm({
      title: '清空回收站',
      icon: <ExclamationCircleFilled style={{ color: '#ff4d4f' }} />,
      content: '此操作将永久删除回收站中的所有笔记，且不可恢复。确定继续？',
      okText: '确认清空',
      okButtonProps: { danger: true },
      cancelText: '取消',
      onOk: async () => {
        // Only the notes of the page on screen are known here; their tabs are closed.
        const listed = shown.current.items.map((n) => n.id);
        try {
          const count = await emptyTrash();
          closeTabsByIds(listed);
          message.success(`已清空 ${count} 篇笔记`);
          void load(1);
        } catch (err) {
          message.error(String(err));
        }
      },
    });
  };

  const columns: TableColumnsType<Note> = [
    { title: '标题', key: 'title', ellipsis: true, render: (_, note) => note.title || '未命名' },
    {
      title: '删除时间',
      dataIndex: 'updated_at',
      width: 120,
      render: (stamp: string) => <span className="trash-time">{formatRelativeTime(stamp)}</span>,
    },
    {
      title: '操作',
      key: 'actions',
      width: 200,
      render: (_, note) => (
        <span className="trash-actions">
          <Button type="link" size="small" onClick={() => void restore(note)}>
            恢复
          </Button>
          <Popconfirm
            title="确认永久删除？"
            description="此操作不可恢复"
            okText="确定"
            cancelText="取消"
            onConfirm={() => purge(note)}
          >
            <Button type="link" size="small" danger>
              永久删除
            </Button>
          </Popconfirm>
        </span>
      ),
    },
  ];

  return (
    <section className="narrow-page trash-page" aria-label="回收站">
      <div className="narrow-page-header">
        <h3 className="page-title narrow-page-title">
          <DeleteOutlined />
          回收站
        </h3>
        {result.items.length > 0 && (
          <Button danger onClick={confirmEmpty}>
            清空回收站
          </Button>
        )}
      </div>
      {result.total > 0 || loading ? (
        <Table<Note>
          className="trash-table"
          rowKey="id"
          loading={loading}
          columns={columns}
          dataSource={result.items}
          pagination={{
            current: result.page,
            pageSize: PAGE_SIZE,
            total: result.total,
            showTotal: (total) => `共 ${total} 篇`,
            showSizeChanger: false,
            onChange: (page) => void load(page),
          }}
        />
      ) : (
        <Empty className="trash-empty" description="回收站为空" />
      )}
    </section>
  );
}
