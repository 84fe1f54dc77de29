import { CalendarOutlined, FileTextOutlined, LeftOutlined, RightOutlined, SaveOutlined } from '@ant-design/icons';
import { App, Button, Input, Spin, Tag } from 'antd';
import { useCallback, useEffect, useRef, useState } from 'react';
import { getDaily, getOrCreateDaily, listDailyDates, updateNote } from '../../api/commands';
import type { Note } from '../../api/types';
import { NoteEditor, type NoteEditorHandle } from '../../components/editor/NoteEditor';
import { localDateText } from '../../components/localDate';
import { PageState } from '../../components/PageState';
import { confirmLeaving } from '../../components/saving/unsavedEdits';
import { useSaveFlow } from '../../components/saving/useSaveFlow';
import { useLatestAnswer, type StillLatest } from '../../components/useLatestAnswer';
import { displayDate, shiftDate } from './dailyDates';
import './daily.css';

/** This month's dates with a daily note, newest first; a failure leaves the list as it is. */
function loadMonthDates(stillLatest: StillLatest, set: (dates: string[]) => void): void {
  const now = new Date();
  listDailyDates(now.getFullYear(), now.getMonth() + 1).then(
    (dates) => stillLatest() && set(dates),
    () => {},
  );
}

/** The daily note of one date, starting today, stepped a day at a time. */
export function DailyPage() {
  const { message } = App.useApp();
  const [date, setDate] = useState(() => localDateText());
  const [note, setNote] = useState<Note | null>(null);
  const [title, setTitle] = useState('');
  const [content, setContent] = useState('');
  const [monthDates, setMonthDates] = useState<string[]>([]);
  // A list answered after a later one is dropped.
  const monthLoads = useLatestAnswer();
  const editor = useRef<NoteEditorHandle>(null);
  const today = localDateText();
  // Saving and the question before leaving read the page as it is now.
  const current = useRef({ date, note, title, content, message });
  current.current = { date, note, title, content, message };

  const store = async (body: string | null, stillHeld: StillLatest): Promise<boolean> => {
    const shown = current.current;
    const text = body ?? shown.content;
    try {
      const daily = shown.note ?? (await getOrCreateDaily(shown.date));
      // The note keeps the folder it may have been moved into elsewhere.
      const saved = await updateNote(daily.id, { title: shown.title, content: text, folder_id: daily.folder_id });
      if (stillHeld()) {
        setNote(saved);
        setContent((c) => (c === shown.content ? text : c));
        if (!shown.note) loadMonthDates(monthLoads.next(), setMonthDates);
      }
      message.success('保存成功');
      return true;
    } catch (err) {
      if (stillHeld()) setContent((c) => (c === shown.content ? text : c));
      message.error(String(err));
      return false;
    }
  };

  const flow = useSaveFlow({ editor, name: () => current.current.title.trim() || displayDate(current.current.date), store });
  const { markEdited, load } = flow;

  // Shows another date: its note once it has arrived, and nothing of the date before meanwhile.
  const show = useCallback(
    (next: string) => {
      setDate(next);
      loadMonthDates(monthLoads.next(), setMonthDates);
      return load(
        () => getDaily(next),
        (daily) => {
          setNote(daily);
          setTitle(daily ? daily.title : `${next} 的日记`);
          setContent(daily ? daily.content : '');
        },
        (err) => current.current.message.error(String(err)),
      );
    },
    [load, monthLoads],
  );

  useEffect(() => show(current.current.date), [show]);

  // Another day is another note: unsaved edits of this one are saved or dropped first.
  const goTo = async (next: string) => {
    if (next !== current.current.date && (await confirmLeaving())) show(next);
  };

  const onContentChange = useCallback(
    (markdown: string) => {
      setContent(markdown);
      markEdited();
    },
    [markEdited],
  );

  const others = monthDates.filter((d) => d !== date).slice(0, 10);

  return (
    <div className="daily-page">
      <div className="daily-topbar">
        <div className="daily-topbar-left">
          <span className="daily-heading">
            <CalendarOutlined /> 每日笔记
          </span>
          <Button type="text" aria-label="前一天" icon={<LeftOutlined />} onClick={() => void goTo(shiftDate(date, -1))} />
          <strong className="daily-date">{displayDate(date)}</strong>
          <Button type="text" aria-label="后一天" icon={<RightOutlined />} disabled={date === today} onClick={() => void goTo(shiftDate(date, 1))} />
          {date !== today && (
            <Button size="small" onClick={() => void goTo(today)}>
              今天
            </Button>
          )}
          {flow.dirty ? <Tag color="warning">未保存</Tag> : flow.holding !== 'failed' && <Tag color="success">已保存</Tag>}
        </div>
        <Button
          type="primary"
          icon={<SaveOutlined />}
          loading={flow.saving}
          disabled={flow.holding !== 'shown' || (!flow.dirty && note !== null)}
          onClick={() => void flow.save()}
        >
          保存
        </Button>
      </div>

      {flow.holding === 'loading' ? (
        <div className="daily-loading">
          <Spin size="large" />
        </div>
      ) : flow.holding === 'failed' ? (
        <PageState className="daily-failed" text="没能读取这一天的日记">
          <Button onClick={() => show(date)}>重试</Button>
        </PageState>
      ) : (
        <div className="daily-column">
          <Input
            variant="borderless"
            className="note-title-input"
            placeholder="日记标题"
            value={title}
            onChange={(event) => {
              setTitle(event.target.value);
              markEdited();
            }}
          />
          <NoteEditor
            key={date}
            handle={editor}
            content={content}
            placeholder="写点什么..."
            onChange={onContentChange}
            onEdit={markEdited}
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
                  <button type="button" key={d} className="daily-recent-date" onClick={() => void goTo(d)}>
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
