import { LoadingOutlined, SyncOutlined } from '@ant-design/icons';
import { App, Button } from 'antd';
import { useState } from 'react';
import { checkForUpdate, type UpdateOffer } from '../../api/updater';
import { UpdateDialog } from './UpdateDialog';

/**
 * The "检查更新" button of the settings and about pages: runs a check by hand and opens the page's
 * own update dialog when a newer version is offered. `link` is the about page's link-style form.
 */
export function UpdateCheckButton({ link = false }: { link?: boolean }) {
  const { message } = App.useApp();
  const [checking, setChecking] = useState(false);
  const [offer, setOffer] = useState<UpdateOffer | null>(null);

  const check = async () => {
    if (checking) return;
    setChecking(true);
    try {
      const found = await checkForUpdate();
      if (found) setOffer(found);
      else message.success('当前已是最新版本');
    } catch (err) {
      message.warning(`检查更新失败: ${String(err)}`);
    } finally {
      setChecking(false);
    }
  };

  return (
    <>
      <Button
        type={link ? 'link' : 'default'}
        icon={checking ? <LoadingOutlined spin /> : link ? undefined : <SyncOutlined />}
        onClick={() => void check()}
        aria-busy={checking}
      >
        检查更新
      </Button>
      <UpdateDialog offer={offer} open={offer !== null} onClose={() => setOffer(null)} />
    </>
  );
}
