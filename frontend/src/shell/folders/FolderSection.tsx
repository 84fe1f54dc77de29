import { CaretDownOutlined, CaretRightOutlined, DownOutlined, FolderOpenOutlined, FolderOutlined, PlusOutlined, RightOutlined } from '@ant-design/icons';
import { App, Button, Dropdown, type MenuProps } from 'antd';
import { Fragment, useRef, useState, type DragEvent, type KeyboardEvent } from 'react';
import { useNavigate } from 'react-router';
import { createFolder, deleteFolder, moveFolder, renameFolder, reorderFolders } from '../../api/commands';
import type { Folder, Id } from '../../api/types';
import { dropPositionAt, planFolderDrop, type DropPosition, type FolderCall } from './folderDrop';
import { FolderNameInput } from './FolderNameInput';
import { findFolder } from './folderTree';
import type { FolderTree } from './useFolderTree';

/** At most one inline input is open: a new top-level folder, a new sub-folder, or a rename. */
type Edit = { kind: 'create-root' } | { kind: 'create-child'; parentId: Id } | { kind: 'rename'; id: Id };

/** Two clicks on the same folder closer than this start a rename. */
const RENAME_CLICK_MS = 300;

async function sendFolderCalls(calls: FolderCall[]): Promise<void> {
  // In order: a reorder relies on the move before it.
  for (const call of calls) {
    if (call.cmd === 'move_folder') await moveFolder(call.id, call.newParentId);
    else await reorderFolders(call.orderedIds);
  }
}

export function FolderSection({ tree }: { tree: FolderTree }) {
  const { message, modal } = App.useApp();
  const navigate = useNavigate();
  const { folders, expanded, selectedId, setSelectedId, toggleExpanded, expand, reload } = tree;
  const [listVisible, setListVisible] = useState(true);
  const [edit, setEdit] = useState<Edit | null>(null);
  const [dropHint, setDropHint] = useState<{ id: Id; position: DropPosition } | null>(null);
  const dragId = useRef<Id | null>(null);
  const lastClick = useRef<{ id: Id; at: number } | null>(null);

  const commitEdit = async (raw: string): Promise<void> => {
    if (!edit) return;
    const name = raw.trim();
    if (name === '') {
      setEdit(null);
      return;
    }
    try {
      if (edit.kind === 'create-root') {
        await createFolder(name);
      } else if (edit.kind === 'create-child') {
        await createFolder(name, edit.parentId);
        expand(edit.parentId);
      } else {
        if (findFolder(folders, edit.id)?.name === name) {
          setEdit(null);
          return;
        }
        await renameFolder(edit.id, name);
      }
    } catch (err) {
      message.error(String(err));
      throw err;
    }
    setEdit(null);
    await reload();
  };

  const confirmDelete = (folder: Folder) => {
    let busy = false;
    modal.confirm({
      title: `删除文件夹"${folder.name}"`,
      content: '若文件夹下含有子文件夹或笔记，将拒绝删除。请先清空内容。',
      okText: '删除',
      okType: 'danger',
      cancelText: '取消',
      // Taking `close` keeps the confirmation open until the delete went through.
      onOk: (close: () => void) => {
        if (busy) return;
        busy = true;
        deleteFolder(folder.id).then(
          () => {
            close();
            setSelectedId((prev) => (prev === folder.id ? null : prev));
            void reload();
          },
          (err: unknown) => {
            busy = false;
            message.error(String(err));
          },
        );
      },
    });
  };

  // Clicks are compared by when the user made them (the event's time stamp), not by when their
  // handlers ran: on a busy machine the first click's navigation can hold the second one back
  // for longer than the interval, and a double click would open the folder twice instead. A
  // second click the system counts as a double click (its click count) starts a rename too.
  const openFolder = (folder: Folder, clickedAt: number, clickCount: number) => {
    const last = lastClick.current;
    if (last && last.id === folder.id && (clickCount >= 2 || clickedAt - last.at < RENAME_CLICK_MS)) {
      lastClick.current = null;
      setEdit({ kind: 'rename', id: folder.id });
      return;
    }
    lastClick.current = { id: folder.id, at: clickedAt };
    setSelectedId(folder.id);
    navigate(`/notes?folder=${folder.id}`);
  };

  const onListKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'F2' && selectedId !== null && findFolder(folders, selectedId)) {
      e.preventDefault();
      setEdit({ kind: 'rename', id: selectedId });
    }
  };

  const contextMenu = (folder: Folder): MenuProps => ({
    items: [
      { key: 'new-child', label: '新建子文件夹' },
      { key: 'new-note', label: '在此新建笔记' },
      { type: 'divider' },
      { key: 'rename', label: '重命名' },
      { type: 'divider' },
      { key: 'delete', label: '删除', danger: true },
    ],
    onClick: ({ key }) => {
      if (key === 'new-child') {
        expand(folder.id);
        setEdit({ kind: 'create-child', parentId: folder.id });
      } else if (key === 'new-note') {
        navigate(`/notes?folder=${folder.id}&new=1`);
      } else if (key === 'rename') {
        setEdit({ kind: 'rename', id: folder.id });
      } else if (key === 'delete') {
        confirmDelete(folder);
      }
    },
  });

  const positionIn = (e: DragEvent<HTMLElement>): DropPosition => {
    const rect = e.currentTarget.getBoundingClientRect();
    return dropPositionAt(e.clientY - rect.top, rect.height);
  };

  const dragHandlers = (folder: Folder, renaming: boolean) => ({
    draggable: !renaming,
    onDragStart: (e: DragEvent<HTMLElement>) => {
      dragId.current = folder.id;
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData('text/plain', String(folder.id));
    },
    onDragEnd: () => {
      dragId.current = null;
      setDropHint(null);
    },
    onDragOver: (e: DragEvent<HTMLElement>) => {
      if (dragId.current === null) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      const position = positionIn(e);
      setDropHint((prev) => (prev?.id === folder.id && prev.position === position ? prev : { id: folder.id, position }));
    },
    onDragLeave: () => setDropHint((prev) => (prev?.id === folder.id ? null : prev)),
    onDrop: (e: DragEvent<HTMLElement>) => {
      const dragged = dragId.current;
      dragId.current = null;
      setDropHint(null);
      if (dragged === null) return;
      e.preventDefault();
      const calls = planFolderDrop(folders, dragged, folder.id, positionIn(e));
      if (calls.length === 0) return;
      sendFolderCalls(calls).then(
        () => reload(),
        (err: unknown) => message.error(String(err)),
      );
    },
  });

  const renderRows = (list: readonly Folder[], depth: number) =>
    list.map((folder) => {
      const renaming = edit?.kind === 'rename' && edit.id === folder.id;
      const isOpen = expanded.has(folder.id);
      const hint = dropHint?.id === folder.id ? ` folder-drop-${dropHint.position}` : '';
      return (
        <Fragment key={folder.id}>
          <Dropdown trigger={['contextMenu']} menu={contextMenu(folder)}>
            <div
              className={`folder-row${selectedId === folder.id ? ' folder-row-selected' : ''}${hint}`}
              style={{ paddingLeft: 8 + depth * 16 }}
              data-folder-id={folder.id}
              onClick={(e) => openFolder(folder, e.timeStamp, e.detail)}
              {...dragHandlers(folder, renaming)}
            >
              <span
                className="folder-caret"
                onClick={(e) => {
                  e.stopPropagation();
                  if (folder.children.length > 0) toggleExpanded(folder.id);
                }}
              >
                {folder.children.length > 0 && (isOpen ? <CaretDownOutlined /> : <CaretRightOutlined />)}
              </span>
              {isOpen && folder.children.length > 0 ? <FolderOpenOutlined /> : <FolderOutlined />}
              {renaming ? (
                <FolderNameInput initial={folder.name} width={160} onCommit={commitEdit} onCancel={() => setEdit(null)} />
              ) : (
                <span className="folder-name">{folder.name}</span>
              )}
            </div>
          </Dropdown>
          {isOpen && renderRows(folder.children, depth + 1)}
          {edit?.kind === 'create-child' && edit.parentId === folder.id && (
            <div className="folder-row folder-row-input" style={{ paddingLeft: 8 + (depth + 1) * 16 }}>
              <FolderNameInput placeholder="子文件夹名称" width={160} onCommit={commitEdit} onCancel={() => setEdit(null)} />
            </div>
          )}
        </Fragment>
      );
    });

  return (
    <div className="folder-section">
      <div className="folder-section-header" onClick={() => setListVisible((v) => !v)}>
        {listVisible ? <DownOutlined /> : <RightOutlined />}
        <span className="folder-section-title">文件夹</span>
        <Button
          type="text"
          size="small"
          aria-label="新建文件夹"
          icon={<PlusOutlined />}
          onClick={(e) => {
            e.stopPropagation();
            setListVisible(true);
            setEdit({ kind: 'create-root' });
          }}
        />
      </div>
      {listVisible && (
        <div className="folder-list" tabIndex={0} onKeyDown={onListKeyDown} role="tree" aria-label="文件夹">
          {edit?.kind === 'create-root' && (
            <div className="folder-row folder-row-input">
              <FolderNameInput placeholder="文件夹名称" onCommit={commitEdit} onCancel={() => setEdit(null)} />
            </div>
          )}
          {folders.length === 0 && !edit ? (
            <div className="folder-empty">
              <span>暂无文件夹</span>
              <a onClick={() => setEdit({ kind: 'create-root' })}>+ 新建文件夹</a>
            </div>
          ) : (
            renderRows(folders, 0)
          )}
        </div>
      )}
    </div>
  );
}
