import { UnorderedListOutlined, CloseOutlined } from '@ant-design/icons';
import { Button, Dropdown, Tooltip } from 'antd';
import { useCallback, useEffect, useRef } from 'react';
import { useLocation, useNavigate } from 'react-router';
import type { Id } from '../api/types';
import { confirmLeaving } from '../components/saving/unsavedEdits';
import { useTabStore, type NoteTab } from '../stores/tabs';
import { FileTypeIcon } from './FileTypeIcon';

/**
 * Closes a tab; when it was the one being edited, the editor moves to the next active tab, after
 * the question about its unsaved edits (the tab stays open on "取消").
 */
function useCloseTab(): (id: Id) => void {
  const navigate = useNavigate();
  const location = useLocation();
  return useCallback(
    async (id: Id) => {
      const leaving = useTabStore.getState().activeId === id && location.pathname === `/notes/${id}`;
      if (leaving && !(await confirmLeaving())) return;
      const nextActive = useTabStore.getState().closeTab(id);
      if (leaving) navigate(nextActive === null ? '/notes' : `/notes/${nextActive}`);
    },
    [location.pathname, navigate],
  );
}

function TabItem({ tab, active, isLast, onlyOne, onClose }: { tab: NoteTab; active: boolean; isLast: boolean; onlyOne: boolean; onClose: (id: Id) => void }) {
  const navigate = useNavigate();
  const closeOtherTabs = useTabStore((s) => s.closeOtherTabs);
  const closeTabsToRight = useTabStore((s) => s.closeTabsToRight);
  const title = tab.title || '未命名';
  return (
    <Dropdown
      trigger={['contextMenu']}
      menu={{
        items: [
          { key: 'close', label: '关闭' },
          { key: 'others', label: '关闭其他', disabled: onlyOne },
          { key: 'right', label: '关闭右侧', disabled: isLast },
        ],
        onClick: ({ key }) => {
          if (key === 'close') onClose(tab.id);
          else if (key === 'others') closeOtherTabs(tab.id);
          else closeTabsToRight(tab.id);
        },
      }}
    >
      <div
        className={active ? 'note-tab note-tab-active' : 'note-tab'}
        title={title}
        role="tab"
        aria-selected={active}
        data-tab-id={tab.id}
        onClick={() => navigate(`/notes/${tab.id}`)}
        onMouseDown={(e) => {
          // Keeps the browser from starting its middle-button scrolling.
          if (e.button === 1) e.preventDefault();
        }}
        onAuxClick={(e) => {
          if (e.button === 1) onClose(tab.id);
        }}
      >
        <FileTypeIcon sourceFileType={tab.sourceFileType} />
        <span className="note-tab-title">
          {title}
          {tab.dirty ? ' •' : ''}
        </span>
        <button
          type="button"
          className="note-tab-close"
          aria-label="关闭"
          onClick={(e) => {
            e.stopPropagation();
            onClose(tab.id);
          }}
        >
          <CloseOutlined />
        </button>
      </div>
    </Dropdown>
  );
}

/**
 * The open notes. Always mounted, so Ctrl/Cmd+W keeps working while the bar itself is hidden
 * (no tabs, or focus mode).
 */
export function TabBar({ hidden }: { hidden: boolean }) {
  const tabs = useTabStore((s) => s.tabs);
  const activeId = useTabStore((s) => s.activeId);
  const navigate = useNavigate();
  const closeTab = useCloseTab();
  const stripRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      // Only the lower-case key: Ctrl+Shift+W ("W") is not a close.
      if (!(e.ctrlKey || e.metaKey) || e.key !== 'w') return;
      e.preventDefault();
      const current = useTabStore.getState().activeId;
      if (current !== null) closeTab(current);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [closeTab]);

  useEffect(() => {
    if (activeId === null) return;
    stripRef.current
      ?.querySelector(`[data-tab-id="${activeId}"]`)
      ?.scrollIntoView({ behavior: 'smooth', block: 'nearest', inline: 'nearest' });
  }, [activeId, tabs.length]);

  if (hidden || tabs.length === 0) return null;

  return (
    <div className="tab-bar">
      <Tooltip title="笔记列表">
        <Button type="text" size="small" aria-label="笔记列表" icon={<UnorderedListOutlined />} onClick={() => navigate('/notes')} />
      </Tooltip>
      <div className="tab-strip" role="tablist" ref={stripRef}>
        {tabs.map((tab, i) => (
          <TabItem
            key={tab.id}
            tab={tab}
            active={tab.id === activeId}
            isLast={i === tabs.length - 1}
            onlyOne={tabs.length === 1}
            onClose={closeTab}
          />
        ))}
      </div>
    </div>
  );
}
