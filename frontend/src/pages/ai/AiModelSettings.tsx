import { CheckCircleOutlined, DeleteOutlined, EditOutlined, PlusOutlined, StarOutlined } from '@ant-design/icons';
import { App, AutoComplete, Button, Card, Form, Input, Modal, Popconfirm, Select, Table, Tag, Tooltip, Typography } from 'antd';
import { useCallback, useEffect, useState } from 'react';
import { createAiModel, deleteAiModel, listAiModels, setDefaultAiModel, updateAiModel } from '../../api/commands';
import type { AiModel, AiModelInput } from '../../api/types';
import { changedFrom, useDialogHoldingText } from '../../components/dialogHoldingText';
import { failureText } from '../../components/eventGroup';
import { matchingPresets, PROVIDERS, providerInfo, providerLabel } from './aiProviders';

interface ModelForm {
  name: string;
  provider: string;
  api_url: string;
  api_key?: string;
  model_id: string;
}

/** The dialog: whether it is open, and the stored model it edits (null for a new one). */
interface Editing {
  open: boolean;
  model: AiModel | null;
  /** Counts the openings: each one gets a new form, filled with that opening's values. */
  opening: number;
}

const OLLAMA = PROVIDERS[0];

function ModelDialog({ editing, onClose, onSaved }: { editing: Editing; onClose: () => void; onSaved: () => void }) {
  const { message } = App.useApp();
  const [form] = Form.useForm<ModelForm>();
  const [saving, setSaving] = useState(false);
  const { setHoldsText, closing } = useDialogHoldingText(editing.open);
  const provider = Form.useWatch('provider', form);
  const typedModel = Form.useWatch('model_id', form);
  const info = providerInfo(provider);
  const stored = editing.model;

  const initial: Partial<ModelForm> = stored
    ? {
        name: stored.name,
        provider: stored.provider,
        api_url: stored.api_url,
        api_key: stored.api_key ?? undefined,
        model_id: stored.model_id,
      }
    : { provider: OLLAMA.value, api_url: OLLAMA.defaultUrl };

  const save = async () => {
    let values: ModelForm;
    try {
      values = await form.validateFields();
    } catch {
      return;
    }
    // The key goes as the field holds it; a field never filled leaves it out.
    const input: AiModelInput = {
      name: values.name,
      provider: values.provider,
      api_url: values.api_url,
      api_key: values.api_key,
      model_id: values.model_id,
    };
    setSaving(true);
    try {
      if (stored) {
        await updateAiModel(stored.id, input);
        message.success('模型已更新');
      } else {
        await createAiModel(input);
        message.success('模型已添加');
      }
      onClose();
      onSaved();
    } catch (err) {
      message.error(`保存失败: ${failureText(err)}`);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      title={stored ? '编辑 AI 模型' : '添加 AI 模型'}
      open={editing.open}
      okText="保存"
      cancelText="取消"
      confirmLoading={saving}
      onOk={() => void save()}
      onCancel={onClose}
      {...closing}
      destroyOnHidden
      className="ai-model-dialog"
    >
      <Form
        form={form}
        layout="vertical"
        initialValues={initial}
        preserve={false}
        onValuesChange={(_, values: ModelForm) => setHoldsText(changedFrom(values, initial))}
        className="ai-model-form"
      >
        <Form.Item name="name" label="名称" rules={[{ required: true, message: '请输入模型名称' }]}>
          <Input placeholder="如: GPT-4o Mini" />
        </Form.Item>
        <Form.Item name="provider" label="提供商" rules={[{ required: true }]}>
          <Select
            options={PROVIDERS.map((p) => ({ value: p.value, label: p.label }))}
            onChange={(value: string) => form.setFieldValue('api_url', providerInfo(value)?.defaultUrl ?? '')}
          />
        </Form.Item>
        <Form.Item name="api_url" label="API 地址" rules={[{ required: true, message: '请输入 API 地址' }]}>
          <Input placeholder={info?.defaultUrl} />
        </Form.Item>
        {/* The key is never shown again once typed: no toggle reveals it. */}
        <Form.Item name="api_key" label="API Key">
          <Input.Password visibilityToggle={false} autoComplete="off" placeholder={info?.keyPlaceholder ?? 'Ollama 无需填写'} />
        </Form.Item>
        <Form.Item
          name="model_id"
          label="模型标识"
          tooltip="可从下拉选预置模型，也可直接输入任意自定义名称"
          rules={[{ required: true, message: '请输入或选择模型标识' }]}
        >
          <AutoComplete
            allowClear
            placeholder={info?.modelPlaceholder}
            options={matchingPresets(provider, typedModel).map((p) => ({ value: p.value, label: p.label ?? p.value }))}
          />
        </Form.Item>
      </Form>
    </Modal>
  );
}

/** The settings page's "AI 模型配置" card: the AI models, their default and their settings. */
export function AiModelSettingsCard() {
  const { message } = App.useApp();
  const [models, setModels] = useState<AiModel[]>([]);
  const [loading, setLoading] = useState(false);
  const [editing, setEditing] = useState<Editing>({ open: false, model: null, opening: 0 });

  const load = useCallback(async () => {
    setLoading(true);
    try {
      setModels(await listAiModels());
    } catch (err) {
      message.error(`加载模型失败: ${failureText(err)}`);
    } finally {
      setLoading(false);
    }
  }, [message]);

  useEffect(() => {
    void load();
  }, [load]);

  const makeDefault = async (model: AiModel) => {
    try {
      await setDefaultAiModel(model.id);
      message.success('已设为默认模型');
      void load();
    } catch (err) {
      message.error(`设置失败: ${failureText(err)}`);
    }
  };

  const remove = async (model: AiModel) => {
    try {
      await deleteAiModel(model.id);
      message.success('模型已删除');
      void load();
    } catch (err) {
      message.error(`删除失败: ${failureText(err)}`);
    }
  };

  return (
    <Card
      title="AI 模型配置"
      className="ai-model-card"
      extra={
        <Button type="primary" size="small" icon={<PlusOutlined />} onClick={() => setEditing((e) => ({ open: true, model: null, opening: e.opening + 1 }))}>
          添加模型
        </Button>
      }
    >
      <Table<AiModel>
        size="small"
        rowKey="id"
        loading={loading}
        pagination={false}
        dataSource={models}
        columns={[
          {
            title: '名称',
            dataIndex: 'name',
            render: (_, model) => (
              <>
                {model.name}
                {model.is_default && (
                  <Tag color="gold" style={{ marginLeft: 8 }}>
                    默认
                  </Tag>
                )}
              </>
            ),
          },
          { title: '提供商', dataIndex: 'provider', render: (_, model) => <Tag>{providerLabel(model.provider)}</Tag> },
          { title: '模型 ID', dataIndex: 'model_id', render: (_, model) => <Typography.Text code>{model.model_id}</Typography.Text> },
          {
            title: '操作',
            key: 'actions',
            width: 160,
            render: (_, model) => (
              <>
                <Tooltip title={model.is_default ? '当前默认模型' : '设为默认'}>
                  <Button
                    type="text"
                    size="small"
                    aria-label="设为默认"
                    disabled={model.is_default}
                    icon={model.is_default ? <CheckCircleOutlined style={{ color: '#52c41a' }} /> : <StarOutlined />}
                    onClick={() => void makeDefault(model)}
                  />
                </Tooltip>
                <Tooltip title="编辑">
                  <Button
                    type="text"
                    size="small"
                    aria-label="编辑"
                    icon={<EditOutlined />}
                    onClick={() => setEditing((e) => ({ open: true, model, opening: e.opening + 1 }))}
                  />
                </Tooltip>
                <Popconfirm
                  title="确认删除此模型？"
                  okText="删除"
                  cancelText="取消"
                  okButtonProps={{ danger: true }}
                  onConfirm={() => remove(model)}
                >
                  <Button type="text" size="small" danger aria-label="删除" icon={<DeleteOutlined />} />
                </Popconfirm>
              </>
            ),
          },
        ]}
      />
      <ModelDialog key={editing.opening} editing={editing} onClose={() => setEditing((e) => ({ ...e, open: false }))} onSaved={() => void load()} />
    </Card>
  );
}
