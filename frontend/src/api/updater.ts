// Self-update and restart through the platform commands of the desktop shell. The download's
// messages come over a channel: the page picks a number, passes it as `onEvent`, and the backend
// sends each message as the event "channel:<number>".
import { invoke, listen } from './client';

/** What a check returns when a newer version is published. */
export interface UpdateOffer {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** Asks the update endpoints; resolves with the offer, or null when this is the latest version. */
export async function checkForUpdate(): Promise<UpdateOffer | null> {
  const offer = await invoke<UpdateOffer | null>('plugin:updater|check');
  return offer ?? null;
}

let nextChannel = Math.floor(Math.random() * 1_000_000);

/** Downloads the offered package, checks its signature and installs it. */
export async function downloadAndInstall(offer: UpdateOffer, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const channel = (nextChannel = (nextChannel + 1) % 0xffffffff);
  const unlisten = await listen<DownloadEvent>(`channel:${channel}`, onEvent);
  try {
    await invoke<void>('plugin:updater|download_and_install', { rid: offer.rid, onEvent: channel });
  } finally {
    unlisten();
  }
}

/** Ends the application and starts it again (the installed update takes over). */
export function relaunch(): Promise<void> {
  return invoke<void>('plugin:process|restart');
}
