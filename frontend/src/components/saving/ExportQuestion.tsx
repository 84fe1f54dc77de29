import { ExclamationCircleFilled } from '@ant-design/icons';
import { Button, Modal } from 'antd';
import './saving.css';

/** "保存并导出", "导出已保存的内容" or "取消". */
export type ExportAnswer = 'save' | 'stored' | 'cancel';

/**
 * Asked when a note with unsaved edits is exported: the backend writes the note as stored, so
 * without the question the file silently missed what is on screen. Closing it any other way
 * (Escape, the close button, a click beside it) is "取消".
 */
export function ExportQuestion({ open, name, onAnswer }: { open: boolean; name: string; onAnswer(answer: ExportAnswer): void }) {
  return (
    <Modal
      open={open}
      title={
        <span className="leave-question-title">
          <ExclamationCircleFilled className="leave-question-icon" />
          先保存再导出？
        </span>
      }
      width={460}
      onCancel={() => onAnswer('cancel')}
      className="export-question"
      footer={[
        <Button key="cancel" onClick={() => onAnswer('cancel')}>
          取消
        </Button>,
        <Button key="stored" onClick={() => onAnswer('stored')}>
          导出已保存的内容
        </Button>,
        <Button key="save" type="primary" autoFocus onClick={() => onAnswer('save')}>
          保存并导出
        </Button>,
      ]}
    >
      <p className="export-question-body">「{name}」有未保存的修改，导出的是已保存的内容。要先保存吗？</p>
    </Modal>
  );
}
