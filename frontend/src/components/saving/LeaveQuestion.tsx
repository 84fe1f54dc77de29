import { ExclamationCircleFilled } from '@ant-design/icons';
import { Button, Modal } from 'antd';
import { useLeaveStore, type LeaveAnswer } from './unsavedEdits';
import './saving.css';

/** Every text of the question asked before unsaved edits are left. */
export const LEAVE_TEXTS = {
  title: '保存修改？',
  body: (name: string, pictures: number) =>
    pictures > 0 ? `「${name}」有未保存的修改，还有 ${pictures} 张图片正在上传。离开前要保存吗？` : `「${name}」有未保存的修改。离开前要保存吗？`,
  save: '保存',
  discard: '不保存',
  cancel: '取消',
} as const;

/**
 * The question put by `confirmLeaving`. Closing it any other way (Escape, the close button, a
 * click beside it) is "取消": the page stays as it is.
 */
export function LeaveQuestion() {
  const question = useLeaveStore((s) => s.question);
  const answer = useLeaveStore((s) => s.answer);
  const choose = (choice: LeaveAnswer) => answer?.(choice);
  const saving = question?.saving ?? false;

  return (
    <Modal
      open={question !== null}
      title={
        <span className="leave-question-title">
          <ExclamationCircleFilled className="leave-question-icon" />
          {LEAVE_TEXTS.title}
        </span>
      }
      width={420}
      // Above the dialog whose action it holds (the new-note dialog), however they were opened.
      zIndex={1100}
      closable={!saving}
      maskClosable={!saving}
      keyboard={!saving}
      onCancel={() => choose('cancel')}
      className="leave-question"
      footer={[
        <Button key="cancel" disabled={saving} onClick={() => choose('cancel')}>
          {LEAVE_TEXTS.cancel}
        </Button>,
        <Button key="discard" danger disabled={saving} onClick={() => choose('discard')}>
          {LEAVE_TEXTS.discard}
        </Button>,
        <Button key="save" type="primary" autoFocus loading={saving} onClick={() => choose('save')}>
          {LEAVE_TEXTS.save}
        </Button>,
      ]}
    >
      {question && <p className="leave-question-body">{LEAVE_TEXTS.body(question.name, question.pictures)}</p>}
    </Modal>
  );
}
