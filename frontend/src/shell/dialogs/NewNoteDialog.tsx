import { App, Button, Empty, Form, Input, Modal, Segmented, Spin, type InputRef } from 'antd';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { createNote, listTemplates } from '../../api/commands';
import type { Id, Note, NoteInput, NoteTemplate } from '../../api/types';
import { changedFrom, useDialogHoldingText } from '../../components/dialogHoldingText';
import { startImport, type ImportKind } from '../../components/import/startImport';
import { leaveBy } from '../../components/saving/unsavedEdits';
import { useUiStore } from '../../stores/ui';
import { FileTypeIcon } from '../FileTypeIcon';
import './dialogs.css';

type Mode = 'blank' | 'template' | 'import';

const MODES: { value: Mode; label: string }[] = [
  { value: 'blank', label: '空白笔记' },
  { value: 'template', label: '从模板' },
  { value: 'import', label: '导入文件' },
];

const IMPORT_CARDS: { kind: ImportKind; fileType: string; title: string; description: string }[] = [
  { kind: 'markdown', fileType: 'md', title: '导入 Markdown', description: '.md / .markdown，每个文件创建一篇笔记' },
  { kind: 'pdf', fileType: 'pdf', title: '导入 PDF', description: '抽取正文 + 保留原文件，每个 PDF 一篇笔记' },
  { kind: 'word', fileType: 'docx', title: '导入 Word', description: '.docx 直接转换；.doc 需装 Office / WPS' },
];

const BLANK_FORM_ID = 'new-note-blank-form';

interface BlankForm {
  title: string;
  content?: string;
}

export interface NewNoteDialogProps {
  open: boolean;
  onClose(): void;
  /** Where new notes go; none puts them in no folder. */
  folderId?: Id | null;
  /** Runs after a note was created or notes were imported. */
  onCreated?(note?: Note): void;
}

/** A new note: blank, from a template, or imported from files. */
export function NewNoteDialog({ open, onClose, folderId = null, onCreated }: NewNoteDialogProps) {
  const { message, modal } = App.useApp();
  const navigate = useNavigate();
  const bumpNotesRefresh = useUiStore((s) => s.bumpNotesRefresh);
  const titleRef = useRef<InputRef>(null);
  const [mode, setMode] = useState<Mode>('blank');
  const [templates, setTemplates] = useState<NoteTemplate[]>([]);
  const [loadingTemplates, setLoadingTemplates] = useState(false);
  const [busy, setBusy] = useState(false);
  const { setHoldsText, closing } = useDialogHoldingText(open);

  // Every opening starts over: blank mode, an empty form (the dialog's contents are discarded
  // when it hides), the templates as they are now.
  useLayoutEffect(() => {
    if (!open) return;
    setMode('blank');
  }, [open]);

  useEffect(() => {
    if (!open) return;
    let alive = true;
    setTemplates([]);
    setLoadingTemplates(true);
    listTemplates()
      .then(
        (list) => alive && setTemplates(list),
        (err) => alive && message.error(`加载模板失败: ${String(err)}`),
      )
      .finally(() => alive && setLoadingTemplates(false));
    return () => {
      alive = false;
    };
  }, [open, message]);

  const finish = (note?: Note) => {
    onClose();
    bumpNotesRefresh();
    onCreated?.(note);
  };

  const create = async (input: NoteInput, success: string) => {
    if (busy) return;
    setBusy(true);
    try {
      // The new note opens in the editor: the page's unsaved edits are settled before it is made,
      // and are unsaved edits again when it cannot be made.
      await leaveBy(async () => {
        const note = await createNote(input);
        message.success(success);
        finish(note);
        navigate(`/notes/${note.id}`);
        return true;
      });
    } catch (err) {
      message.error(String(err));
    } finally {
      setBusy(false);
    }
  };

  const submitBlank = (values: BlankForm) =>
    create({ title: values.title, content: values.content ?? '', folder_id: folderId }, '创建成功');

  const fromTemplate = (template: NoteTemplate) =>
    create({ title: template.name, content: template.content, folder_id: folderId }, '从模板创建成功');

  const runImport = async (kind: ImportKind) => {
    if (busy) return;
    setBusy(true);
    try {
      if (await startImport(kind, { message, modal })) finish();
    } finally {
      setBusy(false);
    }
  };

  const footer =
    mode === 'blank'
      ? [
          <Button key="cancel" onClick={onClose}>
            取消
          </Button>,
          <Button key="ok" type="primary" loading={busy} htmlType="submit" form={BLANK_FORM_ID}>
            确定
          </Button>,
        ]
      : null;

  return (
    <Modal
      open={open}
      title="新建笔记"
      width={620}
      onCancel={onClose}
      {...closing}
      footer={footer}
      destroyOnHidden
      afterOpenChange={(visible) => visible && titleRef.current?.focus()}
      className="new-note-dialog"
    >
      <Segmented block options={MODES} value={mode} onChange={(value) => setMode(value as Mode)} className="new-note-modes" />

      <Form
        id={BLANK_FORM_ID}
        layout="vertical"
        onFinish={submitBlank}
        onValuesChange={(_, values: BlankForm) => setHoldsText(changedFrom(values, {}))}
        hidden={mode !== 'blank'}
        className="new-note-form"
      >
        <Form.Item name="title" label="标题" rules={[{ required: true, message: '请输入标题' }]}>
          <Input ref={titleRef} placeholder="输入笔记标题" autoFocus />
        </Form.Item>
        <Form.Item name="content" label="内容">
          <Input.TextArea placeholder="输入笔记内容（可选）" autoSize={{ minRows: 4, maxRows: 8 }} />
        </Form.Item>
      </Form>

      {mode === 'template' && (
        <Spin spinning={loadingTemplates}>
          {templates.length === 0 && !loadingTemplates ? (
            <Empty description="暂无模板" className="new-note-empty" />
          ) : (
            <div className="template-grid">
              {templates.map((template) => (
                <button
                  type="button"
                  key={template.id}
                  className="template-card"
                  disabled={busy}
                  onClick={() => void fromTemplate(template)}
                >
                  <span className="template-card-name">{template.name}</span>
                  <span className="template-card-description">{template.description || '无描述'}</span>
                </button>
              ))}
            </div>
          )}
        </Spin>
      )}

      {mode === 'import' && (
        <div className="import-cards">
          {IMPORT_CARDS.map((card) => (
            <button type="button" key={card.kind} className="import-card" disabled={busy} onClick={() => void runImport(card.kind)}>
              <FileTypeIcon sourceFileType={card.fileType} size={28} />
              <span className="import-card-text">
                <span className="import-card-title">{card.title}</span>
                <span className="import-card-description">{card.description}</span>
              </span>
            </button>
          ))}
        </div>
      )}
    </Modal>
  );
}
