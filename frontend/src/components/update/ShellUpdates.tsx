import { useEffect } from 'react';
import { UpdateDialog } from './UpdateDialog';
import { scheduleUpdateChecks, updateWatcher, useUpdateWatcher } from './updateWatcher';

/** The shell's part of self-update: the check schedule and the watcher's update dialog. */
export function ShellUpdates() {
  const offer = useUpdateWatcher((s) => s.offer);
  const open = useUpdateWatcher((s) => s.dialogOpen);
  const closeDialog = useUpdateWatcher((s) => s.closeDialog);
  useEffect(() => scheduleUpdateChecks(() => void updateWatcher.getState().autoCheck()), []);
  return <UpdateDialog offer={offer} open={open} onClose={closeDialog} />;
}
