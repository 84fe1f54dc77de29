import { Modal } from 'antd';
import type { Note } from '../../api/types';
import { formatRelativeTime } from '../../components/text';

interface SameTitleChooserProps {
  open: boolean;
  title: string;
  candidates: Note[];
  onChoose: (id: number) => void;
  onClose: () => void;
}

/** Asks which of several notes with the clicked title to open. */
export function SameTitleChooser({ open, title, candidates, onChoose, onClose }: SameTitleChooserProps) {
  return (
    <Modal open={open} width={520} footer={null} title={`「${title}」存在 ${candidates.length} 条同名笔记`} onCancel={onClose} destroyOnHidden>
      <p>请选择要打开的那一条：</p>
      <div className="same-title-list">
        {candidates.map((note) => (
          <button type="button" key={note.id} className="same-title-row" onClick={() => onChoose(note.id)}>
            <div className="same-title-name">{note.title}</div>
            <div className="same-title-meta">
              {note.folder_id === null ? '未分类' : `文件夹 #${note.folder_id}`} · 更新于 {formatRelativeTime(note.updated_at)}
            </div>
          </button>
        ))}
      </div>
    </Modal>
  );
}
