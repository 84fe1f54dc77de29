import { App, Checkbox, Modal } from 'antd';
import { useEffect, useState } from 'react';
import type { ScannedFile } from '../../api/types';
import { byteSizeText } from '../../components/text';

interface ImportSelectionDialogProps {
  open: boolean;
  files: ScannedFile[];
  onCancel(): void;
  onConfirm(paths: string[]): void;
}

/** Which of the scanned Markdown files to import; every file starts selected. */
export function ImportSelectionDialog({ open, files, onCancel, onConfirm }: ImportSelectionDialogProps) {
  const { message } = App.useApp();
  const [selected, setSelected] = useState<Set<string>>(new Set());

  useEffect(() => {
    if (open) setSelected(new Set(files.map((f) => f.path)));
  }, [open, files]);

  const total = files.length;
  const count = files.filter((f) => selected.has(f.path)).length;
  const all = total > 0 && count === total;

  const toggle = (path: string, on: boolean) =>
    setSelected((current) => {
      const next = new Set(current);
      if (on) next.add(path);
      else next.delete(path);
      return next;
    });

  const confirm = () => {
    if (count === 0) {
      message.warning('请至少选择一个文件');
      return;
    }
    onConfirm(files.filter((f) => selected.has(f.path)).map((f) => f.path));
  };

  return (
    <Modal
      open={open}
      title={`选择要导入的文件（共 ${total} 个）`}
      width={600}
      okText={`导入 ${count} 个文件`}
      cancelText="取消"
      onOk={confirm}
      onCancel={onCancel}
      styles={{ body: { maxHeight: 400, overflowY: 'auto' } }}
      className="import-selection-dialog"
    >
      <div className="import-selection-head">
        <Checkbox
          checked={all}
          indeterminate={count > 0 && !all}
          onChange={() => setSelected(all ? new Set() : new Set(files.map((f) => f.path)))}
        >
          全选 / 取消全选
        </Checkbox>
        <span className="import-selection-count">
          已选 {count} / {total}
        </span>
      </div>
      <ul className="import-selection-list">
        {files.map((file) => (
          <li key={file.path} className="import-selection-row">
            <Checkbox checked={selected.has(file.path)} onChange={(e) => toggle(file.path, e.target.checked)}>
              <span className="import-selection-name" title={file.path}>
                {file.name}.md
              </span>
            </Checkbox>
            <span className="import-selection-size">{byteSizeText(file.size)}</span>
          </li>
        ))}
      </ul>
    </Modal>
  );
}
