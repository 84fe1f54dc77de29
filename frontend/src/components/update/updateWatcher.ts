// The shell's update watcher: the latest offer, whether the shell's update dialog is open, and the
// version the user put off with "稍后" (kept in memory only, so a reload forgets it).
import { createStore, useStore } from 'zustand';
import { checkForUpdate, type UpdateOffer } from '../../api/updater';

export const FIRST_CHECK_DELAY_MS = 5_000;
export const CHECK_INTERVAL_MS = 30 * 60 * 1000;

export interface ManualCheckResult {
  found: boolean;
  /** The check's error text when it failed. */
  error?: string;
}

export interface UpdateWatcherState {
  offer: UpdateOffer | null;
  dialogOpen: boolean;
  dismissedVersion: string | null;
  /** A check of its own: errors are swallowed; an offer of the dismissed version changes nothing. */
  autoCheck(): Promise<void>;
  openDialog(): void;
  /** Closes the dialog and puts the offered version off. */
  closeDialog(): void;
  /** A check the user asked for: an offer opens the dialog even for a version put off before. */
  manualCheck(): Promise<ManualCheckResult>;
}

export function createUpdateWatcher(check: () => Promise<UpdateOffer | null> = checkForUpdate) {
  return createStore<UpdateWatcherState>()((set, get) => ({
    offer: null,
    dialogOpen: false,
    dismissedVersion: null,
    async autoCheck() {
      let offer: UpdateOffer | null;
      try {
        offer = await check();
      } catch {
        return;
      }
      if (offer && offer.version !== get().dismissedVersion) set({ offer });
    },
    openDialog() {
      if (get().offer) set({ dialogOpen: true });
    },
    closeDialog() {
      set((s) => ({ dialogOpen: false, dismissedVersion: s.offer?.version ?? s.dismissedVersion }));
    },
    async manualCheck() {
      try {
        const offer = await check();
        if (!offer) return { found: false };
        set({ dismissedVersion: null, offer, dialogOpen: true });
        return { found: true };
      } catch (err) {
        return { found: false, error: String(err) };
      }
    },
  }));
}

export const updateWatcher = createUpdateWatcher();

export function useUpdateWatcher<T>(select: (s: UpdateWatcherState) => T): T {
  return useStore(updateWatcher, select);
}

/**
 * Runs `check` 5 s from now and every 30 minutes from now on, for as long as the page lives
 * (hiding the window does not stop it); returns the function that stops it.
 */
export function scheduleUpdateChecks(check: () => void): () => void {
  const first = setTimeout(check, FIRST_CHECK_DELAY_MS);
  const every = setInterval(check, CHECK_INTERVAL_MS);
  return () => {
    clearTimeout(first);
    clearInterval(every);
  };
}
