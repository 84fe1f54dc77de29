import { CalendarOutlined } from '@ant-design/icons';
import { Card, Timeline } from 'antd';
import dayjs from 'dayjs';
import type { Note } from '../../api/types';
import { bodyPreview } from '../../components/text';
import { NoteMarkers } from './NoteMarkers';

export interface DayGroup {
  date: string;
  notes: Note[];
}

/** Groups notes by the date of their last update, in the order the dates first occur. */
export function groupByDay(notes: Note[]): DayGroup[] {
  const groups = new Map<string, Note[]>();
  for (const note of notes) {
    const date = note.updated_at.slice(0, 10);
    const group = groups.get(date);
    if (group) group.push(note);
    else groups.set(date, [note]);
  }
  return [...groups].map(([date, list]) => ({ date, notes: list }));
}

/** "今天" and "昨天" by the local calendar, else the date itself. */
export function dayLabel(date: string, today: dayjs.Dayjs = dayjs()): string {
  if (date === today.format('YYYY-MM-DD')) return '今天';
  if (date === today.subtract(1, 'day').format('YYYY-MM-DD')) return '昨天';
  return date;
}

function dotColor(note: Note): string {
  if (note.is_pinned) return 'gold';
  if (note.is_daily) return 'blue';
  return 'gray';
}

/** The timeline view of the loaded notes, grouped by day. */
export function NotesTimeline({ notes, loading, open }: { notes: Note[]; loading: boolean; open(note: Note): void }) {
  if (loading) return <Card loading className="notes-timeline-placeholder" />;
  return (
    <div className="notes-timeline">
      {groupByDay(notes).map((group) => (
        <section key={group.date} className="timeline-group">
          <div className="timeline-group-header">
            <CalendarOutlined />
            <span className="timeline-group-label">{dayLabel(group.date)}</span>
            <span className="timeline-group-count">{group.notes.length} 篇</span>
          </div>
          <Timeline
            items={group.notes.map((note) => {
              const preview = bodyPreview(note.content, 100);
              return {
                key: note.id,
                color: dotColor(note),
                content: (
                  <div className="timeline-entry" onClick={() => open(note)}>
                    <div className="timeline-entry-head">
                      <span className="timeline-entry-title">{note.title || '未命名'}</span>
                      <NoteMarkers note={note} />
                      <span className="timeline-entry-time">{note.updated_at.slice(11, 16)}</span>
                    </div>
                    {preview && <div className="timeline-entry-preview">{preview}</div>}
                  </div>
                ),
              };
            })}
          />
        </section>
      ))}
    </div>
  );
}
