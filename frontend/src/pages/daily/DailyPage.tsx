import { CalendarOutlined, FileTextOutlined, LeftOutlined, RightOutlined, SaveOutlined } from '@ant-design/icons';
import { App, Button, Input, Spin, Tag } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { getDaily, getOrCreateDaily, listDailyDates, updateNote } from '../../api/commands';
import type { Note } from '../../api/types';
import { NoteEditor, type NoteEditorHandle } from '../../components/editor/NoteEditor';
import { localDateText } from '../../components/localDate';
import { displayDate, shiftDate } from './dailyDates';
import './daily.css';

/** The daily note of one date, starting today, stepped a day at a time. */
export function DailyPage() {
  const { message } = App.useApp();
  const [date, setDate] = useState(() => localDateText());
  const [note, setNote] = useState<Note | null>(null);
  const [title, setTitle] = useState('');
  const [content, setContent] = useState('');
  const [dirty, setDirty] = useState(false);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [monthDates, setMonthDates] = useState<string[]>([]);
  // Bumped when the shown date changes: answers for a date the user already left are dropped.
  const loadToken = useRef(0);
  const editor = useRef<NoteEditorHandle>(null);
  const today = localDateText();

  useEffect(() => {
    const token = ++loadToken.current;
    setLoading(true);
    setDirty(false);
    getDaily(date).then(
      (daily) => {
        if (token !== loadToken.current) return;
        setNote(daily);
        setTitle(daily ? daily.title : `${date} 的日记`);
        setContent(daily ? daily.content : '');
        setLoading(false);
      },
      (err: unknown) => {
        if (token !== loadToken.current) return;
        message.error(String(err));
        setLoading(false);
      },
    );
    const now = new Date();
    listDailyDates(now.getFullYear(), now.getMonth() + 1).then(
      (dates) => token === loadToken.current && setMonthDates(dates),
      () => {},
    );
  }, [date, message]);

  const goTo = (next: string, warn = true) => {
    if (warn && dirty) message.warning('当前内容未保存');
    setDate(next);
  };

  const save = async () => {
    const token = loadToken.current;
    const body = editor.current?.flush() ?? content;
    setSaving(true);
    try {
      const daily = note ?? (await getOrCreateDaily(date));
      // The note keeps the folder it may have been moved into elsewhere.
      const saved = await updateNote(daily.id, { title, content: body, folder_id: daily.folder_id });
      if (token !== loadToken.current) return;
      setNote(saved);
      setDirty(false);
      message.success('保存成功');
      if (!note) {
        const now = new Date();
        listDailyDates(now.getFullYear(), now.getMonth() + 1).then((dates) => token === loadToken.current && setMonthDates(dates), () => {});
      }
    } catch (err) {
      message.error(String(err));
    } finally {
      setSaving(false);
    }
  };

  const others = monthDates.filter((d) => d !== date).slice(0, 10);

  return (
    <div className="daily-page">
      <div className="daily-topbar">
        <div className="daily-topbar-left">
          <span className="daily-heading">
            <CalendarOutlined /> 每日笔记
          </span>
          <Button type="text" aria-label="前一天" icon={<LeftOutlined />} onClick={() => goTo(shiftDate(date, -1))} />
          <strong className="daily-date">{displayDate(date)}</strong>
          <Button type="text" aria-label="后一天" icon={<RightOutlined />} disabled={date === today} onClick={() => goTo(shiftDate(date, 1))} />
          {date !== today && (
            <Button size="small" onClick={() => goTo(today, false)}>
              今天
            </Button>
          )}
          {dirty ? <Tag color="warning">未保存</Tag> : <Tag color="success">已保存</Tag>}
        </div>
        <Button type="primary" icon={<SaveOutlined />} loading={saving} disabled={!dirty && note !== null} onClick={() => void save()}>
          保存
        </Button>
      </div>

      {loading ? (
        <div className="daily-loading">
          <Spin size="large" />
        </div>
      ) : (
        <div className="daily-column">
          <Input
            variant="borderless"
            className="note-title-input"
            placeholder="日记标题"
            value={title}
            onChange={(event) => {
              setTitle(event.target.value);
              setDirty(true);
            }}
          />
          <NoteEditor
            key={date}
            handle={editor}
            content={content}
            placeholder="写点什么..."
            onChange={(markdown) => {
              setContent(markdown);
              setDirty(true);
            }}
          />
          {monthDates.length > 0 && (
            <section className="daily-recent">
              <div className="daily-recent-heading">
                <FileTextOutlined /> 最近日记
              </div>
              {others.length === 0 ? (
                <div className="daily-recent-empty">暂无其他日记</div>
              ) : (
                others.map((d) => (
                  <button type="button" key={d} className="daily-recent-date" onClick={() => goTo(d)}>
                    {displayDate(d)}
                  </button>
                ))
              )}
            </section>
          )}
        </div>
      )}
    </div>
  );
}
