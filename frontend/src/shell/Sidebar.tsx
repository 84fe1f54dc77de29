import {
  ApartmentOutlined,
  CalendarOutlined,
  CheckSquareOutlined,
  DeleteOutlined,
  FileTextOutlined,
  FolderOpenOutlined,
  HomeOutlined,
  InfoCircleOutlined,
  PlusOutlined,
  RobotOutlined,
  SearchOutlined,
  TagsOutlined,
} from '@ant-design/icons';
import { Badge, Button, Menu, Tooltip, type MenuProps } from 'antd';
import { useEffect, type ReactNode } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { openFileDialog } from '../api/platform';
import { useUiStore } from '../stores/ui';
import { FolderSection } from './folders/FolderSection';
import { useFolderTree } from './folders/useFolderTree';
import { selectedNavPath, type NavPath } from './navigation';
import { useOpenMarkdown } from './useOpenMarkdown';

const PRODUCT_NAME = 'Cairnote';

const NAV_ENTRIES: { path: NavPath; label: string; icon: ReactNode }[] = [
  { path: '/', label: '首页', icon: <HomeOutlined /> },
  { path: '/notes', label: '笔记', icon: <FileTextOutlined /> },
  { path: '/search', label: '搜索', icon: <SearchOutlined /> },
  { path: '/daily', label: '每日笔记', icon: <CalendarOutlined /> },
  { path: '/tags', label: '标签', icon: <TagsOutlined /> },
  { path: '/tasks', label: '待办', icon: <CheckSquareOutlined /> },
  { path: '/graph', label: '知识图谱', icon: <ApartmentOutlined /> },
  { path: '/ai', label: 'AI 问答', icon: <RobotOutlined /> },
  { path: '/about', label: '关于', icon: <InfoCircleOutlined /> },
];

export function Sidebar() {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const collapsed = useUiStore((s) => s.sidebarCollapsed);
  const urgentTodoCount = useUiStore((s) => s.urgentTodoCount);
  const refreshTaskStats = useUiStore((s) => s.refreshTaskStats);
  const openCreateModal = useUiStore((s) => s.openCreateModal);
  const openMarkdown = useOpenMarkdown();
  const tree = useFolderTree();
  const { reload } = tree;

  useEffect(() => {
    void refreshTaskStats();
    void reload();
  }, [refreshTaskStats, reload]);

  const navItems: MenuProps['items'] = NAV_ENTRIES.map(({ path, label, icon }) => ({
    key: path,
    icon,
    label:
      path === '/tasks' ? (
        <span className="nav-label-with-badge">
          {label}
          <Badge count={urgentTodoCount} overflowCount={99} size="small" className="nav-badge" />
        </span>
      ) : (
        label
      ),
  }));
  const selected = selectedNavPath(pathname);

  const openLocalMarkdown = async () => {
    let path: string | null;
    try {
      path = await openFileDialog([{ name: 'Markdown', extensions: ['md', 'markdown'] }]);
    } catch {
      return;
    }
    if (path) await openMarkdown(path, (error) => `打开失败: ${error}`);
  };

  return (
    <aside
      className={collapsed ? 'app-sidebar app-sidebar-collapsed' : 'app-sidebar'}
      onContextMenu={(e) => e.preventDefault()}
    >
      <div className="sidebar-title">{collapsed ? PRODUCT_NAME[0] : PRODUCT_NAME}</div>
      {!collapsed && (
        <div className="sidebar-actions">
          <Tooltip title="新建笔记 (Ctrl+N)">
            <Button type="primary" icon={<PlusOutlined />} onClick={openCreateModal} className="sidebar-new-note">
              新建笔记
            </Button>
          </Tooltip>
          <Tooltip title="打开本机 .md 文件">
            <Button aria-label="打开本机 .md 文件" icon={<FolderOpenOutlined />} onClick={() => void openLocalMarkdown()} />
          </Tooltip>
        </div>
      )}
      <div className="sidebar-scroll">
        <Menu
          mode="inline"
          inlineCollapsed={collapsed}
          items={navItems}
          selectedKeys={selected ? [selected] : []}
          onClick={({ key }) => navigate(key)}
          className="sidebar-nav"
          aria-label="导航"
        />
        {!collapsed && <FolderSection tree={tree} />}
      </div>
      {!collapsed && (
        <Menu
          mode="inline"
          items={[{ key: '/trash', icon: <DeleteOutlined />, label: '回收站' }]}
          selectedKeys={pathname === '/trash' ? ['/trash'] : []}
          onClick={() => navigate('/trash')}
          className="sidebar-trash"
        />
      )}
    </aside>
  );
}
