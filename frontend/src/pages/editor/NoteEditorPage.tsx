import {
  ArrowLeftOutlined,
  DeleteOutlined,
  ExportOutlined,
  FileTextOutlined,
  FullscreenExitOutlined,
  FullscreenOutlined,
  PushpinOutlined,
  SaveOutlined,
} from '@ant-design/icons';
import { App, Button, Input, Popconfirm, Spin, Tooltip } from 'antd';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate, useParams } from 'react-router';
import {
  addTagToNote,
  createTag,
  deleteNote,
  findNoteIdByTitleLoose,
  getBacklinks,
  getNote,
  getNoteTags,
  getSourceFileAbsolutePath,
  listFolders,
  listTags,
  moveNoteToFolder,
  removeTagFromNote,
  searchLinkTargets,
  syncNoteLinks,
  togglePin,
  updateNote,
} from '../../api/commands';
import { openPath } from '../../api/platform';
import type { Note, NoteLink, Tag } from '../../api/types';
import { NoteEditor, type NoteEditorHandle } from '../../components/editor/NoteEditor';
import { exportNoteToFile } from '../../components/exportNote';
import { ExportQuestion, type ExportAnswer } from '../../components/saving/ExportQuestion';
import { useSaveFlow } from '../../components/saving/useSaveFlow';
import { formatRelativeTime } from '../../components/text';
import type { StillLatest } from '../../components/useLatestAnswer';
import { useTabStore } from '../../stores/tabs';
import { useUiStore } from '../../stores/ui';
import { BacklinksPanel } from './BacklinksPanel';
import { folderOptions, NoteMetaBar, type FolderOption } from './NoteMetaBar';
import { PdfViewer } from './PdfViewer';
import { SameTitleChooser } from './SameTitleChooser';
import { resolveWikiLinkClick, syncWikiLinks, type WikiLinkBackend } from './wikiLinkActions';
import './editorPage.css';

// Run by the start-up's idle work: see warmUp.ts.
export { warmUpEditor } from '../../components/editor/warmUp';

const wikiBackend: WikiLinkBackend = { findNoteIdByTitleLoose, syncNoteLinks, searchLinkTargets, getNote };

interface Loaded {
  note: Note;
  title: string;
  content: string;
  allTags: Tag[];
  noteTags: Tag[];
  folders: FolderOption[];
  backlinks: NoteLink[];
}

/** The page of one note: title, folder, tags, body, backlinks and the note-wide actions. */
export function NoteEditorPage() {
  const id = Number(useParams().id);
  const navigate = useNavigate();
  const { message, notification } = App.useApp();
  const { openTab, updateTabTitle, closeTab } = useTabStore.getState();
  const focusMode = useUiStore((s) => s.focusMode);
  const setFocusMode = useUiStore((s) => s.setFocusMode);
  // Bumped when the stored body changed under this page (a linked Markdown file opened again).
  const reloads = useUiStore((s) => (s.noteReload?.id === id ? s.noteReload.tick : 0));

  const [page, setPage] = useState<Loaded | null>(null);
  const [pdf, setPdf] = useState<{ open: boolean; path: string }>({ open: false, path: '' });
  const [chooser, setChooser] = useState<{ open: boolean; title: string; candidates: Note[] }>({ open: false, title: '', candidates: [] });
  const [askingExport, setAskingExport] = useState(false);
  const editor = useRef<NoteEditorHandle>(null);
  // Saving and the question before leaving read the page as it is now.
  const current = useRef<Loaded | null>(null);
  current.current = page;

  const store = async (body: string | null, stillHeld: StillLatest): Promise<boolean> => {
    const state = current.current;
    if (!state) return false;
    const noteId = state.note.id;
    const title = state.title.trim();
    if (!title) {
      message.warning('标题不能为空');
      return false;
    }
    const content = body ?? state.content;
    let saved: Note;
    try {
      saved = await updateNote(noteId, { title, content, folder_id: state.note.folder_id });
    } catch (err) {
      // The body taken from the editor is still the page's body.
      if (stillHeld()) setPage((p) => (p && p.content === state.content ? { ...p, content } : p));
      message.error(String(err));
      return false;
    }
    updateTabTitle(noteId, saved.title);
    if (stillHeld()) {
      setPage((p) =>
        p && {
          ...p,
          note: saved,
          title: p.title === state.title ? saved.title : p.title,
          // A change reported while the save was on its way stays.
          content: p.content === state.content ? content : p.content,
        },
      );
    }
    // Part of the save: a quit right after "保存" must not cut the links short.
    const unmatched = await syncWikiLinks(wikiBackend, noteId, content);
    if (unmatched.length > 0) showUnmatched(unmatched);
    else message.success('保存成功');
    return true;
  };

  const flow = useSaveFlow({ editor, tabId: id, name: () => current.current?.title.trim() || '未命名', store });
  const { markEdited, load } = flow;

  useEffect(() => {
    setPage(null);
    return load(
      () => Promise.all([getNote(id), listTags(), listFolders(), getNoteTags(id), getBacklinks(id)]),
      ([note, allTags, folders, noteTags, backlinks]) =>
        // Built while rendering, so that a malformed answer reaches the error screen.
        setPage(() => ({ note, title: note.title, content: note.content, allTags, noteTags, folders: folderOptions(folders), backlinks })),
      (err) => {
        message.error(String(err));
        navigate('/notes');
      },
    );
  }, [id, reloads, message, navigate, load]);

  const loadedNote = page?.note;
  useEffect(() => {
    if (loadedNote) openTab({ id: loadedNote.id, title: loadedNote.title, sourceFileType: loadedNote.source_file_type });
    // The tab follows the loaded note, not each later change of it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loadedNote?.id, openTab]);

  const update = (change: Partial<Loaded>) => setPage((p) => (p ? { ...p, ...change } : p));

  const onTitleChange = (title: string) => {
    update({ title });
    markEdited();
    updateTabTitle(id, title || '未命名');
  };

  const onContentChange = useCallback(
    (content: string) => {
      setPage((p) => (p ? { ...p, content } : p));
      markEdited();
    },
    [markEdited],
  );

  const showUnmatched = (titles: string[]) => {
    notification.warning({
      placement: 'topRight',
      duration: 10,
      message: `已保存，但 ${titles.length} 个 wiki 链接未能匹配到笔记`,
      description: (
        <div className="unmatched-links">
          <div className="unmatched-links-list">
            {titles.map((title) => (
              <div key={title}>
                <code>[[{title}]]</code>
              </div>
            ))}
          </div>
          <div className="unmatched-links-hint">
            <code>[[标题]]</code> 必须是<b>完整且精确</b>的笔记标题（忽略首尾空白和大小写），不支持通配符 / 省略号。建议正文里输入 <code>[[</code> 从自动补全菜单选择。
          </div>
        </div>
      ),
    });
  };

  const followWikiLink = useCallback(
    async (title: string) => {
      try {
        const outcome = await resolveWikiLinkClick(wikiBackend, title);
        switch (outcome.kind) {
          case 'open':
            navigate(`/notes/${outcome.id}`);
            break;
          case 'nearest':
            message.info(`未找到同名笔记，跳转到相近的「${outcome.title}」`);
            navigate(`/notes/${outcome.id}`);
            break;
          case 'choose':
            setChooser({ open: true, title, candidates: outcome.candidates });
            break;
          case 'missing':
            message.warning(`未找到笔记「${title}」`);
            break;
        }
      } catch (err) {
        message.error(`跳转失败: ${String(err)}`);
      }
    },
    [message, navigate],
  );

  if (!page) {
    return (
      <div className="note-editor-loading">
        <Spin size="large" />
      </div>
    );
  }
  const { note } = page;

  const pin = async () => {
    try {
      const pinned = await togglePin(id);
      update({ note: { ...note, is_pinned: pinned } });
      message.success(pinned ? '已置顶' : '已取消置顶');
    } catch (err) {
      message.error(String(err));
    }
  };

  const openSource = async () => {
    try {
      const path = await getSourceFileAbsolutePath(id);
      if (!path) {
        message.warning('原始文件丢失或未关联');
        return;
      }
      if (note.source_file_type === 'pdf') setPdf({ open: true, path });
      else await openPath(path);
    } catch (err) {
      message.error(`打开失败: ${String(err)}`);
    }
  };

  // The file name comes from the title field as it stands; the stored note is written, so
  // unsaved edits are saved first or left out as the user answers.
  const exportMarkdown = () => {
    if (flow.dirty) setAskingExport(true);
    else void exportNoteToFile({ id, title: page.title }, message);
  };

  const answerExport = async (answer: ExportAnswer) => {
    setAskingExport(false);
    if (answer === 'cancel' || (answer === 'save' && !(await flow.save()))) return;
    await exportNoteToFile({ id, title: current.current?.title ?? page.title }, message);
  };

  const remove = async () => {
    try {
      await deleteNote(id);
      message.success('删除成功');
      // Edits of a note sent to the trash have nothing left to be saved into.
      flow.discard();
      closeTab(id);
      navigate('/notes');
    } catch (err) {
      message.error(String(err));
    }
  };

  const move = async (folderId: number | null) => {
    try {
      await moveNoteToFolder(id, folderId);
      update({ note: { ...note, folder_id: folderId } });
      message.success('已移动');
    } catch (err) {
      message.error(String(err));
    }
  };

  const changeTags = async (tagIds: number[]) => {
    const currentIds = page.noteTags.map((t) => t.id);
    try {
      for (const tagId of tagIds.filter((t) => !currentIds.includes(t))) await addTagToNote(id, tagId);
      for (const tagId of currentIds.filter((t) => !tagIds.includes(t))) await removeTagFromNote(id, tagId);
    } catch (err) {
      message.error(String(err));
    }
    try {
      update({ noteTags: await getNoteTags(id) });
    } catch (err) {
      message.error(String(err));
    }
  };

  const addNamedTag = async (typed: string) => {
    const name = typed.trim();
    if (!name) return;
    try {
      let tag = page.allTags.find((t) => t.name === name);
      const existed = tag !== undefined;
      if (!tag) {
        tag = await createTag(name);
        const created = tag;
        setPage((p) => (p ? { ...p, allTags: [...p.allTags, created] } : p));
      }
      await addTagToNote(id, tag.id);
      const noteTags = await getNoteTags(id);
      update({ noteTags });
      message.success(existed ? `已添加「${name}」` : `已创建并添加「${name}」`);
    } catch (err) {
      message.error(String(err));
    }
  };

  const back = () => (window.history.length > 1 ? navigate(-1) : navigate('/notes'));
  const sourceLabel = note.source_file_type === 'pdf' ? 'PDF' : note.source_file_type ? note.source_file_type.toUpperCase() : '源文件';

  return (
    <div className="note-editor-page">
      <div className="note-editor-topbar">
        <div className="note-editor-topbar-left">
          <Button type="text" icon={<ArrowLeftOutlined />} onClick={back}>
            返回
          </Button>
          <span className="note-editor-updated">更新于 {formatRelativeTime(note.updated_at)}</span>
          {flow.dirty && <span className="note-editor-unsaved">未保存</span>}
        </div>
        <div className="note-editor-topbar-right">
          <Tooltip title={focusMode ? '退出专注模式 (Esc)' : '专注模式 (F11)'}>
            <Button
              aria-label={focusMode ? '退出专注模式' : '专注模式'}
              icon={focusMode ? <FullscreenExitOutlined /> : <FullscreenOutlined />}
              onClick={() => setFocusMode(!focusMode)}
            />
          </Tooltip>
          <Tooltip title={note.is_pinned ? '取消置顶' : '置顶'}>
            <Button aria-label={note.is_pinned ? '取消置顶' : '置顶'} type={note.is_pinned ? 'primary' : 'default'} icon={<PushpinOutlined />} onClick={pin} />
          </Tooltip>
          <Button type="primary" icon={<SaveOutlined />} disabled={!flow.dirty} loading={flow.saving} onClick={() => void flow.save()}>
            保存
          </Button>
          {note.source_file_path && (
            <Tooltip title={note.source_file_type === 'pdf' ? '查看原始 PDF' : '用系统默认应用打开原始文件'}>
              <Button icon={<FileTextOutlined />} onClick={openSource}>
                {sourceLabel}
              </Button>
            </Tooltip>
          )}
          <Tooltip title="导出为 Markdown">
            <Button aria-label="导出为 Markdown" icon={<ExportOutlined />} onClick={exportMarkdown} />
          </Tooltip>
          <Popconfirm title="确认删除此笔记？" okText="确定" cancelText="取消" onConfirm={remove}>
            <Button danger icon={<DeleteOutlined />}>
              删除
            </Button>
          </Popconfirm>
        </div>
      </div>

      <div className="note-editor-column">
        <Input
          variant="borderless"
          className="note-title-input"
          placeholder="笔记标题"
          value={page.title}
          onChange={(event) => onTitleChange(event.target.value)}
        />
        <NoteMetaBar
          folderId={note.folder_id}
          folders={page.folders}
          noteTags={page.noteTags}
          allTags={page.allTags}
          onMove={move}
          onTagsChange={changeTags}
          onCreateTag={addNamedTag}
        />
        <NoteEditor
          key={note.id}
          handle={editor}
          content={page.content}
          onChange={onContentChange}
          onEdit={markEdited}
          placeholder="开始写点什么..."
          noteId={note.id}
          onWikiLinkClick={followWikiLink}
        />
        <BacklinksPanel backlinks={page.backlinks} onOpen={(source) => navigate(`/notes/${source}`)} />
      </div>

      {pdf.open && <PdfViewer open title={page.title} path={pdf.path} onClose={() => setPdf({ open: false, path: '' })} />}
      <ExportQuestion open={askingExport} name={page.title.trim() || '未命名'} onAnswer={(answer) => void answerExport(answer)} />
      <SameTitleChooser
        open={chooser.open}
        title={chooser.title}
        candidates={chooser.candidates}
        onClose={() => setChooser((c) => ({ ...c, open: false }))}
        onChoose={(noteId) => {
          setChooser((c) => ({ ...c, open: false }));
          navigate(`/notes/${noteId}`);
        }}
      />
    </div>
  );
}
