import { Button, Tooltip } from 'antd';
import { useUpdateWatcher } from './updateWatcher';

/** The title bar's small green "有可用更新" button, shown while the watcher holds an offer. */
export function UpdateAvailableButton() {
  const offer = useUpdateWatcher((s) => s.offer);
  const openDialog = useUpdateWatcher((s) => s.openDialog);
  if (!offer) return null;
  return (
    <Tooltip title={`发现新版本 v${offer.version}，点击查看更新`}>
      <Button size="small" className="update-available-btn" onClick={openDialog}>
        有可用更新
      </Button>
    </Tooltip>
  );
}
