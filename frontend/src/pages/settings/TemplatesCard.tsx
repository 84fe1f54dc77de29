import { DeleteOutlined, EditOutlined, PlusOutlined } from '@ant-design/icons';
import { App, Button, Card, Form, Input, Modal, Popconfirm, Table, type TableColumnsType } from 'antd';
import { useCallback, useEffect, useState } from 'react';
import { createTemplate, deleteTemplate, listTemplates, updateTemplate } from '../../api/commands';
import type { NoteTemplate, NoteTemplateInput } from '../../api/types';
import { changedFrom, useDialogHoldingText } from '../../components/dialogHoldingText';
import { NoteEditor } from '../../components/editor/NoteEditor';

/** The template body as a form field: the note editor without a note, its value the Markdown. */
function TemplateContentField({ value, onChange }: { value?: string; onChange?: (markdown: string) => void }) {
  return (
    <div className="template-content-editor">
      <NoteEditor
        content={value ?? ''}
        onChange={(markdown) => onChange?.(markdown)}
        placeholder="输入模板内容（支持富文本），创建笔记时将自动填充"
      />
    </div>
  );
}

const TEMPLATE_FORM_ID = 'template-form';

interface Editing {
  template: NoteTemplate | null;
  /** What the form starts with. */
  initial: NoteTemplateInput;
  /** Every opening builds a new form and editor. */
  key: number;
}

/** The note templates the new-note dialog offers. */
export function TemplatesCard() {
  const { message } = App.useApp();
  const [templates, setTemplates] = useState<NoteTemplate[]>([]);
  const [loading, setLoading] = useState(true);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [saving, setSaving] = useState(false);
  const { setHoldsText, closing } = useDialogHoldingText(editing !== null);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      setTemplates(await listTemplates());
    } catch (err) {
      message.error(`加载模板失败: ${String(err)}`);
    } finally {
      setLoading(false);
    }
  }, [message]);

  useEffect(() => {
    void load();
  }, [load]);

  const open = (template: NoteTemplate | null) => {
    const initial = template
      ? { name: template.name, description: template.description, content: template.content }
      : { name: '', description: '', content: '' };
    setEditing({ template, initial, key: Date.now() });
  };

  const remove = async (template: NoteTemplate) => {
    try {
      await deleteTemplate(template.id);
    } catch (err) {
      message.error(`删除失败: ${String(err)}`);
      return;
    }
    message.success('模板已删除');
    void load();
  };

  // Runs only once the form's own checks passed; a failed check just marks the fields.
  const save = async (values: NoteTemplateInput) => {
    if (!editing || saving) return;
    const input = { name: values.name, description: values.description ?? '', content: values.content ?? '' };
    setSaving(true);
    try {
      if (editing.template) {
        await updateTemplate(editing.template.id, input);
        message.success('模板已更新');
      } else {
        await createTemplate(input);
        message.success('模板已创建');
      }
      setEditing(null);
      void load();
    } catch (err) {
      message.error(`保存失败: ${String(err)}`);
    } finally {
      setSaving(false);
    }
  };

  const columns: TableColumnsType<NoteTemplate> = [
    { title: '模板名称', dataIndex: 'name', width: 200 },
    {
      title: '描述',
      dataIndex: 'description',
      ellipsis: true,
      render: (description: string) => description || '—',
    },
    {
      title: '操作',
      key: 'actions',
      width: 120,
      render: (_, template) => (
        <span className="template-actions">
          <Button type="link" size="small" icon={<EditOutlined />} onClick={() => open(template)}>
            编辑
          </Button>
          <Popconfirm title="确认删除此模板？" okText="删除" cancelText="取消" okButtonProps={{ danger: true }} onConfirm={() => remove(template)}>
            <Button type="link" size="small" danger icon={<DeleteOutlined />} aria-label="删除" />
          </Popconfirm>
        </span>
      ),
    },
  ];

  return (
    <Card
      title="笔记模板"
      className="settings-card"
      extra={
        <Button type="primary" size="small" icon={<PlusOutlined />} onClick={() => open(null)}>
          新建模板
        </Button>
      }
    >
      <Table<NoteTemplate>
        className="templates-table"
        rowKey="id"
        size="small"
        columns={columns}
        dataSource={templates}
        loading={loading}
        pagination={false}
      />
      <Modal
        open={editing !== null}
        title={editing?.template ? '编辑模板' : '新建模板'}
        width={820}
        okText="保存"
        cancelText="取消"
        okButtonProps={{ htmlType: 'submit', form: TEMPLATE_FORM_ID, loading: saving }}
        onCancel={() => setEditing(null)}
        {...closing}
        destroyOnHidden
        styles={{ body: { maxHeight: 'calc(100vh - 240px)', overflowY: 'auto' } }}
        className="template-dialog"
      >
        {editing && (
          <Form
            key={editing.key}
            id={TEMPLATE_FORM_ID}
            layout="vertical"
            onFinish={(values: NoteTemplateInput) => void save(values)}
            onValuesChange={(_, values: NoteTemplateInput) => setHoldsText(changedFrom(values, editing.initial))}
            initialValues={editing.initial}
          >
            <Form.Item name="name" label="模板名称" rules={[{ required: true, message: '请输入模板名称' }]}>
              <Input placeholder="如：会议记录" />
            </Form.Item>
            <Form.Item name="description" label="描述">
              <Input placeholder="简要描述模板用途" />
            </Form.Item>
            <Form.Item name="content" label="模板内容">
              <TemplateContentField />
            </Form.Item>
          </Form>
        )}
      </Modal>
    </Card>
  );
}
