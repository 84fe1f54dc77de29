import { CheckOutlined, FileTextOutlined, PlusOutlined, TagOutlined } from '@ant-design/icons';
import { App, Button, Card, Empty, Form, Input, Modal, Popconfirm, Space, Spin, Tag as Chip } from 'antd';
import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { createTag, deleteTag, listNotesByTag, listTags, renameTag } from '../../api/commands';
import type { PageResult, Tag } from '../../api/types';
import { changedFrom, useDialogHoldingText } from '../../components/dialogHoldingText';
import '../../components/narrowPage.css';
import { bodyPreview, formatRelativeTime } from '../../components/text';
import './tags.css';

export const TAG_COLOR_PALETTE = [
  '#1677ff', '#722ed1', '#eb2f96', '#f5222d', '#fa541c', '#fa8c16', '#faad14', '#a0d911', '#52c41a', '#13c2c2',
  '#2f54eb', '#531dab', '#c41d7f', '#cf1322', '#d4380d', '#d46b08', '#d48806', '#7cb305', '#389e0d', '#08979c',
];
const DEFAULT_COLOR = '#1677ff';

const EMPTY_PAGE: PageResult = { items: [], total: 0, page: 1, page_size: 20 };

interface TagForm {
  name: string;
  color: string;
}

/** The swatches of the tag colours; the chosen one is ringed, enlarged and ticked. */
function ColorPicker({ value, onChange }: { value?: string; onChange?: (color: string) => void }) {
  return (
    <div className="tag-color-palette" role="radiogroup" aria-label="颜色">
      {TAG_COLOR_PALETTE.map((color) => (
        <button
          key={color}
          type="button"
          role="radio"
          aria-checked={value === color}
          aria-label={color}
          className={value === color ? 'tag-color-swatch tag-color-swatch-chosen' : 'tag-color-swatch'}
          style={{ background: color }}
          onClick={() => onChange?.(color)}
        >
          {value === color && <CheckOutlined />}
        </button>
      ))}
    </div>
  );
}

/** Tags: create, rename and delete them, and list the notes of one. */
export function TagsPage() {
  const { message } = App.useApp();
  const navigate = useNavigate();
  const [form] = Form.useForm<TagForm>();
  const [tags, setTags] = useState<Tag[]>([]);
  const [tagsLoading, setTagsLoading] = useState(false);
  const [selected, setSelected] = useState<Tag | null>(null);
  const [notes, setNotes] = useState<PageResult>(EMPTY_PAGE);
  const [notesLoading, setNotesLoading] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [renaming, setRenaming] = useState<Tag | null>(null);
  // What the dialog opened with: a new tag's defaults, or the renamed tag as it is.
  const [initial, setInitial] = useState<TagForm>({ name: '', color: DEFAULT_COLOR });
  const { setHoldsText, closing } = useDialogHoldingText(dialogOpen);

  const loadTags = useCallback(async () => {
    setTagsLoading(true);
    try {
      setTags(await listTags());
    } catch (err) {
      message.error(String(err));
    } finally {
      setTagsLoading(false);
    }
  }, [message]);

  useEffect(() => {
    void loadTags();
  }, [loadTags]);

  const select = async (tag: Tag) => {
    setSelected(tag);
    setNotesLoading(true);
    try {
      setNotes(await listNotesByTag(tag.id, 1, 20));
    } catch (err) {
      message.error(String(err));
    } finally {
      setNotesLoading(false);
    }
  };

  const openCreate = () => {
    setRenaming(null);
    form.resetFields();
    const values = { name: '', color: DEFAULT_COLOR };
    form.setFieldsValue(values);
    setInitial(values);
    setDialogOpen(true);
  };

  const openRename = (tag: Tag) => {
    setRenaming(tag);
    const values = { name: tag.name, color: tag.color || DEFAULT_COLOR };
    form.setFieldsValue(values);
    setInitial(values);
    setDialogOpen(true);
  };

  const closeDialog = () => {
    setDialogOpen(false);
    form.resetFields();
  };

  const submit = async (values: TagForm) => {
    try {
      if (renaming) {
        await renameTag(renaming.id, values.name);
        message.success('重命名成功');
        if (selected?.id === renaming.id) setSelected({ ...selected, name: values.name });
      } else {
        await createTag(values.name, values.color ?? DEFAULT_COLOR);
        message.success('创建成功');
      }
    } catch (err) {
      message.error(String(err));
      return;
    }
    closeDialog();
    void loadTags();
  };

  const remove = async (tag: Tag) => {
    try {
      await deleteTag(tag.id);
    } catch (err) {
      message.error(String(err));
      return;
    }
    message.success('删除成功');
    if (selected?.id === tag.id) {
      setSelected(null);
      setNotes(EMPTY_PAGE);
    }
    void loadTags();
  };

  return (
    <section className="narrow-page tags-page" aria-label="标签">
      <div className="narrow-page-header">
        <h3 className="page-title narrow-page-title">
          <TagOutlined />
          标签管理
        </h3>
        <Button type="primary" icon={<PlusOutlined />} onClick={openCreate}>
          新建标签
        </Button>
      </div>

      <Card className="tags-card">
        <Spin spinning={tagsLoading}>
          {tags.length === 0 && !tagsLoading ? (
            <Empty description="还没有标签">
              <Button type="primary" onClick={openCreate}>
                创建第一个标签
              </Button>
            </Empty>
          ) : (
            <div className="tag-chips">
              {tags.map((tag) => (
                <Chip
                  key={tag.id}
                  className={selected?.id === tag.id ? 'tag-chip tag-chip-selected' : 'tag-chip'}
                  color={selected?.id === tag.id ? 'processing' : tag.color || undefined}
                  onClick={() => void select(tag)}
                >
                  <span className="tag-chip-name">{tag.name}</span>
                  <span className="tag-chip-count">{tag.note_count}</span>
                </Chip>
              ))}
            </div>
          )}
        </Spin>
      </Card>

      {selected && (
        <Card
          className="tag-notes-card"
          title={
            <span className="tag-notes-title">
              <FileTextOutlined />
              标签「{selected.name}」下的笔记
            </span>
          }
          extra={
            <Space size={8}>
              <Button size="small" onClick={() => openRename(selected)}>
                重命名
              </Button>
              <Popconfirm
                title="确认删除此标签？"
                description="删除标签不会删除关联的笔记"
                okText="确定"
                cancelText="取消"
                onConfirm={() => remove(selected)}
              >
                <Button size="small" danger>
                  删除
                </Button>
              </Popconfirm>
            </Space>
          }
        >
          <Spin spinning={notesLoading}>
            {notes.items.length === 0 ? (
              <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description="该标签下暂无笔记" />
            ) : (
              <ul className="tag-notes">
                {notes.items.map((note) => (
                  <li key={note.id} className="tag-note" onClick={() => navigate(`/notes/${note.id}`)}>
                    <div className="tag-note-main">
                      <div className="tag-note-title">{note.title || '未命名'}</div>
                      {note.content && <div className="tag-note-preview">{bodyPreview(note.content, 100)}</div>}
                    </div>
                    <span className="tag-note-time">{formatRelativeTime(note.updated_at)}</span>
                  </li>
                ))}
              </ul>
            )}
          </Spin>
        </Card>
      )}

      <Modal
        title={renaming ? '重命名标签' : '新建标签'}
        open={dialogOpen}
        onOk={() => form.submit()}
        onCancel={closeDialog}
        okText="确定"
        cancelText="取消"
        {...closing}
        forceRender
        className="tag-dialog"
      >
        <Form<TagForm>
          form={form}
          layout="vertical"
          onFinish={submit}
          onValuesChange={(_, values: TagForm) => setHoldsText(changedFrom(values, initial))}
          initialValues={{ name: '', color: DEFAULT_COLOR }}
        >
          <Form.Item name="name" label="标签名称" rules={[{ required: true, message: '请输入标签名称' }]}>
            <Input placeholder="输入标签名称" autoFocus />
          </Form.Item>
          <Form.Item name="color" label="颜色" hidden={renaming !== null}>
            <ColorPicker />
          </Form.Item>
        </Form>
      </Modal>
    </section>
  );
}
