import {
  AppstoreOutlined,
  FieldTimeOutlined,
  InboxOutlined,
  PlusOutlined,
  SearchOutlined,
  UnorderedListOutlined,
} from '@ant-design/icons';
import { App, Button, Input, Segmented, Space } from 'antd';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { deleteNote, listFolders, listNotes, trashAllNotes } from '../../api/commands';
import type { Folder, Id, Note, NoteQuery, PageResult } from '../../api/types';
import { exportNoteToFile } from '../../components/exportNote';
import { PageState } from '../../components/PageState';
import { useLatestAnswer } from '../../components/useLatestAnswer';
import { useTabStore } from '../../stores/tabs';
import { useUiStore } from '../../stores/ui';
import { NoteCards } from './NoteCards';
import { NotesTable, type NoteActions } from './NotesTable';
import { NotesTimeline } from './NotesTimeline';
import './notes.css';

export type NotesView = 'list' | 'card' | 'timeline';

const pageSizeOf = (view: NotesView) => (view === 'timeline' ? 50 : 20);

const EMPTY_PAGE: PageResult = { items: [], total: 0, page: 1, page_size: 20 };

/** Every folder of the tree, nested ones included, by id. */
function folderNameMap(tree: Folder[]): Map<Id, string> {
  const names = new Map<Id, string>();
  const walk = (folders: Folder[]) => {
    for (const folder of folders) {
      names.set(folder.id, folder.name);
      walk(folder.children ?? []);
    }
  };
  walk(tree);
  return names;
}

/** The `list_notes` query of a page: an empty search text and a missing folder are left out. */
export function notesQuery(page: number, pageSize: number, keyword: string, folder: string | null): NoteQuery {
  const query: NoteQuery = { page, page_size: pageSize };
  if (keyword !== '') query.keyword = keyword;
  if (folder !== null) query.folder_id = Number(folder);
  return query;
}

/** The notes that are not in the trash, newest first, optionally of one folder and by title. */
export function NotesPage() {
  const { message, modal } = App.useApp();
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const folder = params.get('folder');
  const keyword = params.get('keyword') ?? '';
  const tick = useUiStore((s) => s.notesRefreshTick);
  const openCreateModal = useUiStore((s) => s.openCreateModal);
  const closeTab = useTabStore((s) => s.closeTab);
  const closeAllTabs = useTabStore((s) => s.closeAllTabs);

  const [result, setResult] = useState<PageResult>(EMPTY_PAGE);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState(keyword);
  const [view, setView] = useState<NotesView>('list');
  const [folderNames, setFolderNames] = useState<Map<Id, string>>(new Map());

  // The latest values for loads started from effects and handlers alike.
  const current = useRef({ search, view, folder, page: result.page });
  current.current = { search, view, folder, page: result.page };
  // Only the answer to the latest load is shown, whatever order the answers arrive in.
  const loads = useLatestAnswer();
  // Whether the page on screen was loaded under a title or folder filter.
  const filtered = useRef(false);

  const load = useCallback(
    async (page: number, text?: string, pageSize?: number) => {
      const { search: typed, view: shown, folder: inFolder } = current.current;
      const stillLatest = loads.next();
      setLoading(true);
      const query = notesQuery(page, pageSize ?? pageSizeOf(shown), text ?? typed, inFolder);
      try {
        const answer = await listNotes(query);
        if (!stillLatest()) return;
        filtered.current = query.keyword !== undefined || query.folder_id !== undefined;
        setResult(answer);
      } catch (err) {
        if (stillLatest()) message.error(String(err));
      } finally {
        if (stillLatest()) setLoading(false);
      }
    },
    [message, loads],
  );

  useEffect(() => {
    listFolders().then(
      (tree) => setFolderNames(folderNameMap(tree)),
      () => {},
    );
  }, []);

  // Page 1 loads at opening, when the folder changes, when notes were created elsewhere
  // (the refresh tick), and when the route brings a search keyword.
  const seen = useRef<{ params: string; folder: string | null; tick: number } | null>(null);
  const paramText = params.toString();
  useEffect(() => {
    const before = seen.current;
    seen.current = { params: paramText, folder, tick };
    let text: string | undefined;
    if (before && before.params !== paramText && keyword !== '') {
      setSearch(keyword);
      current.current.search = keyword;
      text = keyword;
    }
    const reload = !before || before.folder !== folder || (before.tick !== tick && tick > 0) || text !== undefined;
    if (reload) void load(1, text);
  }, [paramText, folder, keyword, tick, load]);

  const changeView = (next: NotesView) => {
    setView(next);
    current.current.view = next;
    if (next === 'timeline') void load(1, undefined, pageSizeOf('timeline'));
  };

  const actions: NoteActions = {
    open: (note: Note) => navigate(`/notes/${note.id}`),
    exportNote: (note: Note) => void exportNoteToFile(note, message),
    remove: async (note: Note) => {
      try {
        await deleteNote(note.id);
      } catch (err) {
        message.error(String(err));
        return;
      }
      closeTab(note.id);
      message.success('删除成功');
      await load(current.current.page);
    },
  };

  const confirmTrashAll = async () => {
    // The backend moves every note that is not in the trash, whatever this page is filtered
    // by; under a filter the confirmation names that full number, not the filtered one.
    let total = result.total;
    if (filtered.current) {
      try {
        total = (await listNotes({ page: 1, page_size: 1 })).total;
      } catch (err) {
        message.error(String(err));
        return;
      }
    }
    modal.confirm({
      title: '全部移到回收站',
      content: `将全部 ${total} 篇笔记移到回收站，可在回收站中恢复或彻底删除。`,
      okText: '确认移入回收站',
      cancelText: '取消',
      onOk: async () => {
        try {
          const moved = await trashAllNotes();
          closeAllTabs();
          message.success(`已将 ${moved} 篇笔记移到回收站`);
          void load(1);
        } catch (err) {
          message.error(String(err));
        }
      },
    });
  };

  const empty = (
    <PageState text="暂无笔记">
      <Button type="primary" onClick={openCreateModal}>
        创建第一篇笔记
      </Button>
    </PageState>
  );
  const showEmpty = !loading && result.items.length === 0;

  return (
    <section className="notes-page" aria-label="笔记">
      <div className="notes-header">
        <h3 className="page-title notes-heading">笔记</h3>
        <Space size={8}>
          <Segmented<NotesView>
            size="small"
            value={view}
            onChange={changeView}
            options={[
              { value: 'list', icon: <UnorderedListOutlined />, title: '列表' },
              { value: 'card', icon: <AppstoreOutlined />, title: '卡片' },
              { value: 'timeline', icon: <FieldTimeOutlined />, title: '时间线' },
            ]}
          />
          {result.total > 0 && (
            <Button icon={<InboxOutlined />} onClick={() => void confirmTrashAll()}>
              全部移到回收站
            </Button>
          )}
          <Button type="primary" icon={<PlusOutlined />} onClick={openCreateModal}>
            新建笔记
          </Button>
        </Space>
      </div>
      <Space.Compact className="notes-search">
        <Input
          allowClear
          prefix={<SearchOutlined />}
          placeholder="搜索笔记标题..."
          value={search}
          onChange={(e) => {
            setSearch(e.target.value);
            current.current.search = e.target.value;
          }}
          onPressEnter={() => void load(1)}
        />
        <Button type="primary" onClick={() => void load(1)}>
          搜索
        </Button>
      </Space.Compact>
      <div className="notes-body">
        {view === 'list' && (
          <NotesTable
            result={result}
            loading={loading}
            folderNames={folderNames}
            onPage={(page) => void load(page)}
            {...actions}
          />
        )}
        {view === 'card' &&
          (showEmpty ? empty : <NoteCards result={result} loading={loading} onPage={(page) => void load(page)} {...actions} />)}
        {view === 'timeline' && (showEmpty ? empty : <NotesTimeline notes={result.items} loading={loading} open={actions.open} />)}
      </div>
    </section>
  );
}
