import {
  ApartmentOutlined,
  ArrowRightOutlined,
  CalendarOutlined,
  CheckSquareOutlined,
  ClockCircleOutlined,
  EditOutlined,
  FileTextOutlined,
  FolderOutlined,
  FontSizeOutlined,
  PlusOutlined,
  PushpinFilled,
  PushpinOutlined,
  RobotOutlined,
  SearchOutlined,
  TagsOutlined,
} from '@ant-design/icons';
import { Button, Card, Empty, Input, Tag, theme, Tooltip } from 'antd';
import { useEffect, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { getDashboardStats, getOrCreateDaily, getTaskStats, getWritingTrend, listNotes } from '../../api/commands';
import type { DailyWritingStat, DashboardStats, Note, TaskStats } from '../../api/types';
import { bodyPreview, formatRelativeTime } from '../../components/text';
import { localDateText } from '../../components/localDate';
import { useUiStore } from '../../stores/ui';
import { searchRoute, splitNotes, todoSuffix, trendBars, type TodoSuffix } from './dashboard';
import './home.css';

const NOTES_LOADED = 8;
const TREND_DAYS = 14;
const PREVIEW_CHARS = 80;

interface Dashboard {
  notes: Note[];
  stats: DashboardStats | null;
  trend: DailyWritingStat[];
  tasks: TaskStats | null;
}

const EMPTY: Dashboard = { notes: [], stats: null, trend: [], tasks: null };

/** Loads everything the dashboard shows, all at once. A failed load leaves the page empty and says nothing. */
function useDashboard(): { data: Dashboard; loading: boolean } {
  const [data, setData] = useState<Dashboard>(EMPTY);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let alive = true;
    Promise.all([
      listNotes({ page: 1, page_size: NOTES_LOADED }),
      getDashboardStats(),
      getWritingTrend(TREND_DAYS),
      // Without task statistics the to-do counter just shows 0.
      getTaskStats().catch(() => null),
    ])
      .then(([page, stats, trend, tasks]) => {
        if (alive) setData({ notes: page.items, stats, trend, tasks });
      })
      .catch(() => {})
      .finally(() => alive && setLoading(false));
    return () => {
      alive = false;
    };
  }, []);

  return { data, loading };
}

function TodoMark({ suffix }: { suffix: TodoSuffix }) {
  if (suffix?.kind === 'urgent') {
    return (
      <Tooltip title={`紧急 ${suffix.count} 条`}>
        <span className="home-urgent-badge">{suffix.count}</span>
      </Tooltip>
    );
  }
  if (suffix?.kind === 'overdue') return <span className="home-overdue">逾期 {suffix.count}</span>;
  return null;
}

interface Counter {
  title: string;
  value: number;
  icon: ReactNode;
  color: string;
  to?: string;
  suffix?: ReactNode;
}

function CounterCard({ counter, onOpen }: { counter: Counter; onOpen: (to: string) => void }) {
  const { to } = counter;
  return (
    <Card
      size="small"
      hoverable
      className={to ? 'home-counter home-clickable' : 'home-counter'}
      onClick={to ? () => onOpen(to) : undefined}
    >
      <div className="home-counter-head">
        <span className="home-counter-icon" style={{ color: counter.color }}>
          {counter.icon}
        </span>
        <span className="home-counter-title">{counter.title}</span>
      </div>
      <div className="home-counter-value">
        <span>{counter.value}</span>
        {counter.suffix}
      </div>
    </Card>
  );
}

function TrendCard({ trend }: { trend: DailyWritingStat[] }) {
  return (
    <Card
      size="small"
      title={
        <span className="home-card-title">
          <CalendarOutlined /> 近两周写作趋势
        </span>
      }
    >
      <div className="home-trend">
        {trendBars(trend).map((bar) => (
          <Tooltip key={bar.date} title={bar.tooltip}>
            <div className="home-trend-day">
              <div className="home-trend-bar" style={{ height: bar.height, opacity: bar.opacity }} data-date={bar.date} />
              <span className="home-trend-label">{bar.label}</span>
            </div>
          </Tooltip>
        ))}
      </div>
    </Card>
  );
}

/** The first page: counters, quick actions, the writing of the last two weeks, pinned and recent notes. */
export function HomePage() {
  const navigate = useNavigate();
  const { token } = theme.useToken();
  const openCreateModal = useUiStore((s) => s.openCreateModal);
  const { data, loading } = useDashboard();
  const [search, setSearch] = useState('');

  const { pinned, recent } = splitNotes(data.notes);
  const openNote = (id: number) => navigate(`/notes/${id}`);

  const openToday = () => {
    getOrCreateDaily(localDateText()).then(
      (note) => openNote(note.id),
      () => {},
    );
  };

  const counters: Counter[] = [
    { title: '笔记', value: data.stats?.total_notes ?? 0, icon: <FileTextOutlined />, color: token.colorPrimary, to: '/notes' },
    { title: '文件夹', value: data.stats?.total_folders ?? 0, icon: <FolderOutlined />, color: token.colorSuccess },
    { title: '标签', value: data.stats?.total_tags ?? 0, icon: <TagsOutlined />, color: token.colorWarning, to: '/tags' },
    { title: '今日更新', value: data.stats?.today_updated ?? 0, icon: <EditOutlined />, color: token.colorError, to: '/notes' },
    {
      title: '待办',
      value: data.tasks?.totalTodo ?? 0,
      icon: <CheckSquareOutlined />,
      color: token.colorError,
      to: '/tasks',
      suffix: <TodoMark suffix={todoSuffix(data.tasks)} />,
    },
    { title: '总字数', value: data.stats?.total_words ?? 0, icon: <FontSizeOutlined />, color: token.colorTextSecondary },
  ];

  return (
    <div className="home-page">
      <Input
        size="large"
        allowClear
        prefix={<SearchOutlined />}
        placeholder="搜索笔记..."
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        onPressEnter={() => {
          const route = searchRoute(search);
          if (route) navigate(route);
        }}
        className="home-search"
      />

      <div className="home-counters">
        {counters.map((counter) => (
          <CounterCard key={counter.title} counter={counter} onOpen={navigate} />
        ))}
      </div>

      <div className="home-actions">
        <Button type="primary" icon={<PlusOutlined />} onClick={openCreateModal}>
          新建笔记
        </Button>
        <Button icon={<CalendarOutlined />} onClick={openToday}>
          今日笔记
        </Button>
        <Button icon={<RobotOutlined />} onClick={() => navigate('/ai')}>
          AI 问答
        </Button>
      </div>

      {data.trend.length > 0 && <TrendCard trend={data.trend} />}

      {pinned.length > 0 && (
        <Card
          size="small"
          className="home-pinned"
          title={
            <span className="home-card-title">
              <PushpinOutlined /> 置顶笔记
            </span>
          }
        >
          {pinned.map((note) => (
            <div key={note.id} className="home-note-row home-clickable" onClick={() => openNote(note.id)}>
              <PushpinFilled style={{ color: token.colorWarning }} />
              <span className="home-note-title home-pinned-title">{note.title}</span>
              {note.is_daily && <Tag color="blue">日记</Tag>}
              <span className="home-note-time">{formatRelativeTime(note.updated_at)}</span>
            </div>
          ))}
        </Card>
      )}

      <Card
        size="small"
        className="home-recent"
        loading={loading}
        title={
          <span className="home-card-title">
            <ClockCircleOutlined /> 最近编辑
          </span>
        }
        extra={
          <Button type="link" size="small" onClick={() => navigate('/notes')} className="home-all-link">
            全部 <ArrowRightOutlined />
          </Button>
        }
      >
        {recent.length === 0 ? (
          <Empty description="还没有笔记" image={Empty.PRESENTED_IMAGE_SIMPLE}>
            <Button type="primary" onClick={openCreateModal}>
              创建第一篇笔记
            </Button>
          </Empty>
        ) : (
          recent.map((note) => {
            const preview = bodyPreview(note.content, PREVIEW_CHARS);
            return (
              <div key={note.id} className="home-note-row home-recent-row home-clickable" onClick={() => openNote(note.id)}>
                <div className="home-recent-text">
                  <span className="home-note-title home-recent-title">{note.title}</span>
                  {preview && <span className="home-note-preview">{preview}</span>}
                </div>
                <span className="home-note-time">{formatRelativeTime(note.updated_at)}</span>
              </div>
            );
          })
        )}
      </Card>

      <div className="home-shortcuts">
        {[
          { label: '知识图谱', icon: <ApartmentOutlined />, to: '/graph' },
          { label: '全文搜索', icon: <SearchOutlined />, to: '/search' },
          { label: '标签管理', icon: <TagsOutlined />, to: '/tags' },
        ].map((item) => (
          <Card key={item.to} size="small" hoverable className="home-shortcut home-clickable" onClick={() => navigate(item.to)}>
            <span className="home-shortcut-icon" style={{ color: token.colorPrimary }}>
              {item.icon}
            </span>
            <span>{item.label}</span>
          </Card>
        ))}
      </div>
    </div>
  );
}
