import { CheckCircleOutlined, CloudDownloadOutlined, CloudOutlined, CloudUploadOutlined } from '@ant-design/icons';
import { App, Button, Input, Space, Tag, Typography } from 'antd';
import { useEffect, useState } from 'react';
import {
  getConfig,
  setConfig,
  syncHasWebdavPassword,
  syncSaveWebdavPassword,
  syncWebdavListSnapshots,
  syncWebdavPreview,
  syncWebdavPull,
  syncWebdavPush,
  syncWebdavTest,
  webDavConfig,
} from '../../../api/commands';
import type { ImportMode, RemoteSnapshot, SyncManifest, SyncScope } from '../../../api/types';
import { useFailureReport } from '../../../components/useFailureReport';
import { confirmImport } from './confirmImport';
import { SnapshotDialog } from './SnapshotDialog';
import { manifestSummary } from './syncText';

const WEBDAV_PRESETS = [
  { label: '坚果云', url: 'https://dav.jianguoyun.com/dav/' },
  { label: 'InfiniCLOUD', url: 'https://yura.teracloud.jp/dav/' },
];

const NOT_READY = '请先完成 WebDAV 配置并测试连接';

type Busy = 'test' | 'save' | 'push' | 'pull' | 'preview';

/** A stored setting, or the empty text when it is unset or cannot be read. */
const readSetting = (key: string) => getConfig(key).catch(() => '');

/**
 * The WebDAV folder: its address and login, the stored password, and the push, pulls and
 * previews against it. A typed password is used for this session only until it is saved.
 */
export function WebDavSection({
  scope,
  mode,
  onRunFinished,
}: {
  scope: SyncScope;
  mode: ImportMode;
  onRunFinished(): void;
}) {
  const { message, modal } = App.useApp();
  const reportFailure = useFailureReport();
  const [url, setUrl] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [stored, setStored] = useState(false);
  const [latest, setLatest] = useState<SyncManifest | null>(null);
  const [busy, setBusy] = useState<Record<Busy, boolean>>({ test: false, save: false, push: false, pull: false, preview: false });
  const [snapshotsOpen, setSnapshotsOpen] = useState(false);
  const [snapshots, setSnapshots] = useState<RemoteSnapshot[]>([]);
  const [snapshotsLoading, setSnapshotsLoading] = useState(false);
  const [pullingFile, setPullingFile] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    void (async () => {
      const [savedUrl, savedUser] = await Promise.all([readSetting('sync.webdav_url'), readSetting('sync.webdav_username')]);
      if (!alive) return;
      if (savedUrl) setUrl(savedUrl);
      if (!savedUser) return;
      setUsername(savedUser);
      const has = await syncHasWebdavPassword(savedUser).catch(() => false);
      if (alive) setStored(has);
    })();
    return () => {
      alive = false;
    };
  }, []);

  const ready = url !== '' && username !== '' && (password !== '' || stored);
  const config = () => webDavConfig(url, username, password);

  /** Runs one action with its button busy. */
  const withBusy = async (which: Busy, action: () => Promise<void>) => {
    setBusy((b) => ({ ...b, [which]: true }));
    try {
      await action();
    } finally {
      setBusy((b) => ({ ...b, [which]: false }));
    }
  };

  const savePassword = () =>
    withBusy('save', async () => {
      try {
        await syncSaveWebdavPassword(username, password);
        await setConfig('sync.webdav_url', url);
        await setConfig('sync.webdav_username', username);
      } catch (err) {
        reportFailure('保存失败: ', err);
        return;
      }
      setPassword('');
      setStored(true);
      message.success('密码已保存，以后密码栏留空即使用已保存的密码');
    });

  const testConnection = async () => {
    if (url === '' || username === '' || password === '') {
      message.warning('请先填写 URL / 用户名 / 密码');
      return;
    }
    let connected = false;
    await withBusy('test', async () => {
      try {
        await syncWebdavTest(url, username, password);
        connected = true;
      } catch (err) {
        reportFailure('连接失败: ', err);
      }
    });
    if (!connected) return;
    message.success('连接成功');
    const save = await modal.confirm({
      title: '保存密码？',
      content: '保存后，推送、拉取和自动同步都会使用这个密码，以后密码栏留空即可。',
      okText: '保存',
      cancelText: '不保存',
    });
    if (save) await savePassword();
    else message.info('密码仅本次会话有效，关闭应用后需重新填写；自动同步需要先保存密码');
  };

  const preview = () =>
    withBusy('preview', async () => {
      if (!ready) {
        message.warning(NOT_READY);
        return;
      }
      try {
        const manifest = await syncWebdavPreview(config());
        setLatest(manifest);
        message.info(`云端快照：${manifest.device}（${manifest.exportedAt}）· ${manifest.stats.notesCount} 条笔记`);
      } catch (err) {
        setLatest(null);
        reportFailure('查询云端失败: ', err);
      }
    });

  const push = () =>
    withBusy('push', async () => {
      let pushed = false;
      try {
        const { stats } = await syncWebdavPush(scope, config());
        message.success(`已推送 ${stats.notesCount} 条笔记到云端`);
        pushed = true;
      } catch (err) {
        reportFailure('推送失败: ', err);
      }
      // A failed run is in the history too.
      onRunFinished();
      if (pushed) void preview();
    });

  const pull = async () => {
    if (!(await confirmImport(modal, mode, { kind: 'pull' }))) return;
    await withBusy('pull', async () => {
      try {
        const manifest = await syncWebdavPull(mode, config());
        message.success(`已拉取：来自 ${manifestSummary(manifest)}`);
      } catch (err) {
        reportFailure('拉取失败: ', err);
      }
      onRunFinished();
    });
  };

  const openSnapshots = async () => {
    if (!ready) {
      message.warning(NOT_READY);
      return;
    }
    setSnapshotsOpen(true);
    setSnapshots([]);
    setSnapshotsLoading(true);
    try {
      const list = await syncWebdavListSnapshots(config());
      setSnapshots(list);
      if (list.length === 0) message.info('云端暂无任何快照');
    } catch (err) {
      setSnapshots([]);
      reportFailure('列表失败: ', err);
    } finally {
      setSnapshotsLoading(false);
    }
  };

  const pullSnapshot = async (snapshot: RemoteSnapshot) => {
    if (!(await confirmImport(modal, mode, { kind: 'snapshot', device: snapshot.device }))) return;
    setPullingFile(snapshot.filename);
    try {
      const manifest = await syncWebdavPull(mode, config(), snapshot.filename);
      message.success(`已从 ${manifest.device} 拉取：${manifest.stats.notesCount} 条笔记（${manifest.exportedAt}）`);
      setSnapshotsOpen(false);
    } catch (err) {
      reportFailure('拉取失败: ', err);
    } finally {
      setPullingFile(null);
    }
    onRunFinished();
  };

  return (
    <div className="sync-webdav">
      <div className="sync-block-head">
        <Typography.Text strong>WebDAV 服务</Typography.Text>
        <Space size={0}>
          {WEBDAV_PRESETS.map((preset) => (
            <Button key={preset.label} type="link" size="small" onClick={() => setUrl(preset.url)}>
              {preset.label}
            </Button>
          ))}
        </Space>
      </div>
      <div className="sync-webdav-fields">
        <Input
          aria-label="WebDAV 地址"
          placeholder="https://dav.jianguoyun.com/dav/cairnote/"
          value={url}
          onChange={(e) => setUrl(e.target.value)}
        />
        <Input
          aria-label="WebDAV 用户名"
          placeholder="用户名（邮箱）"
          autoComplete="off"
          value={username}
          onChange={(e) => setUsername(e.target.value)}
        />
        <Input.Password
          aria-label="WebDAV 密码"
          placeholder={stored ? '已保存密码（留空则使用已保存的密码）' : '应用密码（不是登录密码）'}
          autoComplete="new-password"
          visibilityToggle={false}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </div>
      <Space wrap className="sync-webdav-row">
        <Button loading={busy.test} onClick={() => void testConnection()}>
          测试连接
        </Button>
        <Button loading={busy.save} disabled={username === '' || password === ''} onClick={() => void savePassword()}>
          保存密码
        </Button>
        {stored && (
          <Tag color="success" icon={<CheckCircleOutlined />}>
            密码已保存
          </Tag>
        )}
      </Space>
      {latest && (
        <Typography.Text type="secondary" className="sync-latest">
          云端最新快照：{manifestSummary(latest)}
        </Typography.Text>
      )}
      <Space wrap className="sync-webdav-row">
        <Button type="primary" icon={<CloudUploadOutlined />} disabled={!ready} loading={busy.push} onClick={() => void push()}>
          推送到云端
        </Button>
        <Button icon={<CloudDownloadOutlined />} disabled={!ready} loading={busy.pull} onClick={() => void pull()}>
          从云端拉取
        </Button>
        <Button icon={<CloudOutlined />} disabled={!ready} loading={busy.preview} onClick={() => void preview()}>
          查看云端状态
        </Button>
        <Button disabled={!ready} onClick={() => void openSnapshots()}>
          从其他设备拉取…
        </Button>
      </Space>
      <SnapshotDialog
        open={snapshotsOpen}
        loading={snapshotsLoading}
        snapshots={snapshots}
        pullingFile={pullingFile}
        onPull={(snapshot) => void pullSnapshot(snapshot)}
        onClose={() => setSnapshotsOpen(false)}
      />
    </div>
  );
}
