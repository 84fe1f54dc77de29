import { PushpinFilled } from '@ant-design/icons';
import { Tag } from 'antd';
import type { Note } from '../../api/types';

/** The pin and daily-note markers shown after a note's title. */
export function NoteMarkers({ note }: { note: Pick<Note, 'is_pinned' | 'is_daily'> }) {
  return (
    <>
      {note.is_pinned && <PushpinFilled className="note-marker-pin" aria-label="置顶" />}
      {note.is_daily && (
        <Tag color="blue" className="note-marker-daily">
          日记
        </Tag>
      )}
    </>
  );
}
