import {
  ApartmentOutlined,
  CalendarOutlined,
  DeleteOutlined,
  EnterOutlined,
  FileTextOutlined,
  HomeOutlined,
  InfoCircleOutlined,
  RobotOutlined,
  SearchOutlined,
  SettingOutlined,
  TagsOutlined,
  UnorderedListOutlined,
} from '@ant-design/icons';
import { Input, Modal, Spin } from 'antd';
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { searchNotes } from '../../api/commands';
import type { SearchResult } from '../../api/types';
import { MarkedSnippet } from '../../components/MarkedSnippet';
import { useLatestAnswer } from '../../components/useLatestAnswer';
import { KeyboardIcon } from './KeyboardIcon';
import { filterPalettePages, moveSelection, SHORTCUTS_ENTRY, type PalettePage } from './palettePages';
import './dialogs.css';

const SEARCH_DELAY_MS = 200;

const PAGE_ICONS: Record<string, ReactNode> = {
  '/': <HomeOutlined />,
  '/notes': <UnorderedListOutlined />,
  '/search': <SearchOutlined />,
  '/daily': <CalendarOutlined />,
  '/tags': <TagsOutlined />,
  '/graph': <ApartmentOutlined />,
  '/ai': <RobotOutlined />,
  '/trash': <DeleteOutlined />,
  '/settings': <SettingOutlined />,
  '/about': <InfoCircleOutlined />,
  [SHORTCUTS_ENTRY]: <KeyboardIcon />,
};

type Entry = { kind: 'page'; page: PalettePage } | { kind: 'note'; note: SearchResult };

export interface CommandPaletteProps {
  open: boolean;
  onClose(): void;
  onOpenShortcuts(): void;
}

/** Jump to a page or to a note found by full-text search. */
export function CommandPalette({ open, onClose, onOpenShortcuts }: CommandPaletteProps) {
  return (
    <Modal
      open={open}
      onCancel={onClose}
      footer={null}
      closable={false}
      title={null}
      width={520}
      centered
      destroyOnHidden
      className="command-palette"
    >
      <PaletteBody onClose={onClose} onOpenShortcuts={onOpenShortcuts} />
    </Modal>
  );
}

function PaletteBody({ onClose, onOpenShortcuts }: Omit<CommandPaletteProps, 'open'>) {
  const navigate = useNavigate();
  const [query, setQuery] = useState('');
  const [notes, setNotes] = useState<SearchResult[]>([]);
  const [searching, setSearching] = useState(false);
  const [selected, setSelected] = useState(0);
  const listRef = useRef<HTMLDivElement>(null);
  // Only the newest search may fill the list; an older answer arriving late is dropped.
  const searches = useLatestAnswer();

  const pages = useMemo(() => filterPalettePages(query), [query]);
  const entries: Entry[] = useMemo(
    () => [
      ...pages.map((page) => ({ kind: 'page' as const, page })),
      ...(searching ? [] : notes.map((note) => ({ kind: 'note' as const, note }))),
    ],
    [pages, notes, searching],
  );

  useEffect(() => {
    const trimmed = query.trim();
    const stillLatest = searches.next();
    if (trimmed === '') {
      setNotes([]);
      setSearching(false);
      setSelected(0);
      return;
    }
    const timer = window.setTimeout(async () => {
      setSearching(true);
      let found: SearchResult[] = [];
      try {
        found = await searchNotes(trimmed);
      } catch {
        // A failed search just finds nothing.
      }
      if (!stillLatest()) return;
      setNotes(found);
      setSelected(0);
      setSearching(false);
    }, SEARCH_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [query, searches]);

  useEffect(() => {
    listRef.current?.querySelector('.palette-entry-selected')?.scrollIntoView({ block: 'nearest' });
  }, [selected, entries]);

  const choose = (entry: Entry | undefined) => {
    if (!entry) {
      onClose();
    } else if (entry.kind === 'note') {
      navigate(`/notes/${entry.note.id}`);
      onClose();
    } else if (entry.page.path === SHORTCUTS_ENTRY) {
      onClose();
      onOpenShortcuts();
    } else {
      navigate(entry.page.path);
      onClose();
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    // Enter that confirms an input method's composition is not a choice.
    if (e.nativeEvent.isComposing) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected((i) => moveSelection(i, e.key === 'ArrowDown' ? 1 : -1, entries.length));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      choose(entries[selected]);
    }
  };

  const renderEntry = (entry: Entry, index: number) => {
    const isSelected = index === selected;
    const key = entry.kind === 'page' ? `page:${entry.page.path}` : `note:${entry.note.id}`;
    return (
      <div
        key={key}
        role="option"
        aria-selected={isSelected}
        className={isSelected ? 'palette-entry palette-entry-selected' : 'palette-entry'}
        onMouseEnter={() => setSelected(index)}
        onClick={() => choose(entry)}
      >
        <span className="palette-entry-icon">
          {entry.kind === 'page' ? PAGE_ICONS[entry.page.path] : <FileTextOutlined />}
        </span>
        {entry.kind === 'page' ? (
          <span className="palette-entry-label">{entry.page.label}</span>
        ) : (
          <span className="palette-entry-note">
            <span className="palette-entry-label">{entry.note.title || '无标题'}</span>
            {entry.note.snippet && <MarkedSnippet className="palette-entry-snippet" snippet={entry.note.snippet} />}
          </span>
        )}
        {isSelected && <EnterOutlined className="palette-entry-enter" />}
      </div>
    );
  };

  const noteEntries = entries.slice(pages.length);
  const nothingFound = query.trim() !== '' && !searching && entries.length === 0;

  return (
    <div className="palette">
      <Input
        autoFocus
        variant="borderless"
        size="large"
        prefix={<SearchOutlined className="palette-search-icon" />}
        placeholder="搜索笔记或跳转页面..."
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setSelected(0);
        }}
        onKeyDown={onKeyDown}
        className="palette-input"
      />
      <div className="palette-list" ref={listRef} role="listbox">
        {pages.length > 0 && (
          <>
            <div className="palette-section">页面</div>
            {pages.map((_, i) => renderEntry(entries[i], i))}
          </>
        )}
        {searching ? (
          <div className="palette-searching">
            <Spin size="small" />
          </div>
        ) : (
          noteEntries.length > 0 && (
            <>
              <div className="palette-section">笔记</div>
              {noteEntries.map((entry, i) => renderEntry(entry, pages.length + i))}
            </>
          )
        )}
        {nothingFound && <div className="palette-empty">未找到匹配结果</div>}
      </div>
      <div className="palette-footer">
        <span>
          <kbd>↑↓</kbd> 导航
        </span>
        <span>
          <kbd>Enter</kbd> 打开
        </span>
        <span>
          <kbd>Esc</kbd> 关闭
        </span>
      </div>
    </div>
  );
}
