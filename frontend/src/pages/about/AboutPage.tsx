import { FolderOpenOutlined, InfoCircleOutlined, SettingOutlined } from '@ant-design/icons';
import { App, Button, Card, Descriptions, Spin, Tooltip, Typography } from 'antd';
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { getSystemInfo } from '../../api/commands';
import { openPath } from '../../api/platform';
import type { SystemInfo } from '../../api/types';
import '../../components/narrowPage.css';
import { UpdateCheckButton } from '../../components/update/UpdateCheckButton';
import { useFailureReport } from '../../components/useFailureReport';
import './about.css';

const DATA_FILES: [string, string][] = [
  ['app.db', '笔记/文件夹/标签/链接/AI 对话等元数据（SQLite）'],
  ['qv_assets/', '笔记中插入的图片'],
  ['pdfs/', '导入的 PDF 原始文件'],
  ['sources/', '导入的 Word (.docx/.doc) 原始文件'],
  ['settings.json', '应用偏好（主题、窗口状态等）'],
];

/** Which system the application runs on, its version, where its data live and how to move them. */
export function AboutPage() {
  const { message } = App.useApp();
  const reportFailure = useFailureReport();
  const navigate = useNavigate();
  const [info, setInfo] = useState<SystemInfo | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let alive = true;
    getSystemInfo()
      .then(
        (value) => alive && setInfo(value),
        (err) => alive && message.error(String(err)),
      )
      .finally(() => alive && setLoading(false));
    return () => {
      alive = false;
    };
  }, [message]);

  const openDataDir = (dir: string) => openPath(dir).catch((err) => reportFailure('打开目录失败: ', err));

  return (
    <section className="narrow-page about-page" aria-label="关于">
      <div className="narrow-page-header">
        <div>
          <h3 className="page-title narrow-page-title">
            <InfoCircleOutlined />
            关于
          </h3>
          <Typography.Text type="secondary">系统信息和应用版本</Typography.Text>
        </div>
        <Button icon={<SettingOutlined />} onClick={() => navigate('/settings')}>
          前往设置
        </Button>
      </div>

      <Card title="系统信息" className="about-card">
        {loading ? (
          <div className="about-loading">
            <Spin />
          </div>
        ) : info ? (
          <Descriptions bordered column={1} size="small" className="about-info">
            <Descriptions.Item label="操作系统">{info.os}</Descriptions.Item>
            <Descriptions.Item label="CPU 架构">{info.arch}</Descriptions.Item>
            <Descriptions.Item label="应用版本">
              <span className="about-version">
                <span>v{info.appVersion}</span>
                <UpdateCheckButton link />
              </span>
            </Descriptions.Item>
            <Descriptions.Item label="数据目录">
              <span className="about-data-dir">
                <Typography.Text copyable={{ text: info.dataDir }} className="about-path">
                  {info.dataDir}
                </Typography.Text>
                <Tooltip title="在文件管理器中打开">
                  <Button
                    type="text"
                    size="small"
                    aria-label="在文件管理器中打开"
                    icon={<FolderOpenOutlined />}
                    onClick={() => void openDataDir(info.dataDir)}
                  />
                </Tooltip>
              </span>
            </Descriptions.Item>
          </Descriptions>
        ) : (
          <Typography.Text type="danger">无法获取系统信息</Typography.Text>
        )}
      </Card>

      {info && (
        <Card title="数据迁移说明" className="about-card about-migration">
          <Typography.Paragraph type="secondary">数据按类型分散在应用数据目录下的多个文件/子目录中：</Typography.Paragraph>
          <ul>
            {DATA_FILES.map(([name, text]) => (
              <li key={name}>
                <Typography.Text type="secondary">
                  <Typography.Text code>{name}</Typography.Text> — {text}
                </Typography.Text>
              </li>
            ))}
          </ul>
          <Typography.Paragraph type="secondary">迁移步骤：</Typography.Paragraph>
          <ol>
            {['关闭应用', '把上述所有文件/目录整体复制到新电脑的相同路径（点击上方"打开数据目录"定位）', '启动应用即可'].map(
              (step) => (
                <li key={step}>
                  <Typography.Text type="secondary">{step}</Typography.Text>
                </li>
              ),
            )}
          </ol>
          <Typography.Paragraph type="secondary">
            也可以使用 <Typography.Text strong>设置 → 导出 Markdown</Typography.Text> 将笔记导出为通用格式，便于导入其他工具。
          </Typography.Paragraph>
        </Card>
      )}
    </section>
  );
}
