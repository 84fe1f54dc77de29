import { AimOutlined, ExpandOutlined, ReloadOutlined } from '@ant-design/icons';
import { Button, Segmented, theme, Tooltip } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { getGraphData } from '../../api/commands';
import type { GraphData } from '../../api/types';
import { PageState } from '../../components/PageState';
import { activeTheme, useUiStore } from '../../stores/ui';
import { createNoteGraph, type NoteGraph } from './noteGraph';
import { LAYOUT_CHOICES, type GraphPalette, type LayoutKind } from './graphModel';
import './graph.css';

/** Every note as a node and every link between two notes as an arrow, in one of four layouts. */
export function GraphPage() {
  const { token } = theme.useToken();
  const navigate = useNavigate();
  const themeKey = useUiStore(activeTheme);
  const [data, setData] = useState<GraphData | null>(null);
  const [loading, setLoading] = useState(true);
  const [layout, setLayout] = useState<LayoutKind>('force');
  const canvas = useRef<HTMLDivElement>(null);
  const graph = useRef<NoteGraph | null>(null);

  const load = async () => {
    setLoading(true);
    try {
      setData(await getGraphData());
    } catch {
      // The previous drawing, if any, stays.
    }
    setLoading(false);
  };

  useEffect(() => {
    void load();
  }, []);

  const palette: GraphPalette = {
    primary: token.colorPrimary,
    primaryBg: token.colorPrimaryBg,
    primaryBorder: token.colorPrimaryBorder,
    warning: token.colorWarning,
    warningBorder: token.colorWarningBorder,
    error: token.colorError,
    errorBorder: token.colorErrorBorder,
    text: token.colorText,
  };
  const paletteKey = Object.values(palette).join();
  const latestPalette = useRef(palette);
  latestPalette.current = palette;
  const openNote = useRef((id: string) => navigate(`/notes/${id}`));
  openNote.current = (id: string) => navigate(`/notes/${id}`);

  const drawable = !loading && data !== null && data.nodes.length > 0;

  useEffect(() => {
    if (!drawable || !canvas.current) return;
    const instance = createNoteGraph(canvas.current, data, layout, latestPalette.current, (id) => openNote.current(id));
    graph.current = instance;
    return () => {
      graph.current = null;
      instance.destroy();
    };
  }, [drawable, data, layout]);

  // A theme change repaints the drawing in the new colours: the notes stay where the layout (or
  // the user) put them, and the view stays where it is.
  useEffect(() => {
    graph.current?.setPalette(latestPalette.current);
  }, [themeKey, paletteKey]);

  let body;
  if (loading) {
    body = <PageState loading text="加载知识图谱..." className="graph-state" />;
  } else if (!drawable) {
    body = <PageState text="暂无图谱数据，请先创建笔记并添加链接" className="graph-state" />;
  } else {
    body = <div ref={canvas} className="graph-canvas" style={{ background: token.colorBgLayout }} />;
  }

  const dot = (color: string, text: string) => (
    <span className="graph-legend-item">
      <span className="graph-legend-dot" style={{ background: color }} />
      {text}
    </span>
  );

  return (
    <section className="graph-page" aria-label="知识图谱">
      <header className="graph-header">
        <div className="graph-heading">
          <h2 className="page-title">知识图谱</h2>
          {data && (
            <span className="graph-counts">
              {data.nodes.length} 个节点 / {data.edges.length} 条连线
            </span>
          )}
        </div>
        <div className="graph-controls">
          <Segmented<LayoutKind> value={layout} onChange={setLayout} options={[...LAYOUT_CHOICES]} />
          <Tooltip title="适应画布">
            <Button type="text" aria-label="适应画布" icon={<ExpandOutlined />} onClick={() => graph.current?.fitView()} />
          </Tooltip>
          <Tooltip title="居中">
            <Button type="text" aria-label="居中" icon={<AimOutlined />} onClick={() => graph.current?.fitCenter()} />
          </Tooltip>
          <Tooltip title="刷新数据">
            <Button type="text" aria-label="刷新数据" icon={<ReloadOutlined />} onClick={() => void load()} />
          </Tooltip>
        </div>
      </header>
      <div className="graph-legend">
        {dot(token.colorPrimaryBg, '普通笔记')}
        {dot(token.colorPrimary, '热门笔记')}
        {dot(token.colorWarning, '每日笔记')}
        {dot(token.colorError, '置顶笔记')}
        <span className="graph-hint">双击节点打开笔记</span>
      </div>
      {body}
    </section>
  );
}
