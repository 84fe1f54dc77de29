import { CheckCircleFilled, LoadingOutlined } from '@ant-design/icons';
import { App, Button, Modal, Progress, Spin } from 'antd';
import { useState } from 'react';
import { downloadAndInstall, relaunch, type UpdateOffer } from '../../api/updater';
import { leaveBy } from '../saving/unsavedEdits';
import { byteSizeText } from '../text';
import { FOUND, applyDownloadEvent, type DownloadState } from './updateProgress';
import './update.css';

/**
 * "软件更新": shows the offered version and its notes, downloads and installs it with progress,
 * then offers the restart, which asks first while a page holds unsaved edits. It cannot be
 * closed while the download runs.
 */
export function UpdateDialog({ offer, open, onClose }: { offer: UpdateOffer | null; open: boolean; onClose: () => void }) {
  const { modal } = App.useApp();
  const [state, setState] = useState<DownloadState>(FOUND);
  const downloading = state.phase === 'downloading';

  const close = () => {
    if (downloading) return;
    setState(FOUND);
    onClose();
  };

  const install = async () => {
    if (!offer) return;
    setState({ ...FOUND, phase: 'downloading' });
    try {
      await downloadAndInstall(offer, (message) => setState((s) => applyDownloadEvent(s, message)));
      setState((s) => ({ ...s, phase: 'downloaded', percent: 100 }));
    } catch (err) {
      modal.error({ title: '更新失败', content: String(err) });
      setState(FOUND);
    }
  };

  // A restart ends the page: unsaved edits are saved or dropped first, as on every road out, and
  // are unsaved edits again when the restart fails.
  const restart = async () => {
    try {
      await leaveBy(async () => (await relaunch(), true));
    } catch (err) {
      modal.error({ title: '更新失败', content: String(err) });
    }
  };

  const footer =
    state.phase === 'found'
      ? [
          <Button key="later" onClick={close}>
            稍后
          </Button>,
          <Button key="install" type="primary" onClick={() => void install()}>
            安装更新
          </Button>,
        ]
      : state.phase === 'downloaded'
        ? [
            <Button key="restart" type="primary" onClick={() => void restart()}>
              重启应用
            </Button>,
          ]
        : null;

  return (
    <Modal
      title="软件更新"
      open={open && offer !== null}
      onCancel={close}
      closable={!downloading}
      maskClosable={!downloading}
      keyboard={!downloading}
      footer={footer}
      destroyOnHidden
      width={460}
    >
      {offer && state.phase === 'found' && (
        <div className="update-found">
          <p>
            新版本：<strong>{offer.version}</strong>
          </p>
          {offer.body && (
            <>
              <p className="update-notes-title">更新日志：</p>
              <div className="update-notes" data-testid="update-notes">
                {offer.body}
              </div>
            </>
          )}
        </div>
      )}
      {state.phase === 'downloading' && (
        <div className="update-downloading">
          <div className="update-downloading-label">
            <Spin indicator={<LoadingOutlined spin />} size="small" /> <span>正在下载更新...</span>
          </div>
          <Progress percent={state.percent} status="active" />
          {state.total > 0 && (
            <div className="update-bytes">
              {byteSizeText(state.downloaded)} / {byteSizeText(state.total)}
            </div>
          )}
        </div>
      )}
      {state.phase === 'downloaded' && (
        <div className="update-downloaded">
          <CheckCircleFilled className="update-done-icon" />
          <span>下载完成，重启应用以完成更新</span>
        </div>
      )}
    </Modal>
  );
}
