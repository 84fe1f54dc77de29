// The update dialog's download counters and the sizes it shows.
import type { DownloadEvent } from '../../api/updater';

export type UpdatePhase = 'found' | 'downloading' | 'downloaded';

export interface DownloadState {
  phase: UpdatePhase;
  percent: number;
  downloaded: number;
  total: number;
}

export const FOUND: DownloadState = { phase: 'found', percent: 0, downloaded: 0, total: 0 };

export function applyDownloadEvent(state: DownloadState, message: DownloadEvent): DownloadState {
  switch (message.event) {
    case 'Started':
      return message.data.contentLength ? { ...state, total: message.data.contentLength } : state;
    case 'Progress': {
      const downloaded = state.downloaded + message.data.chunkLength;
      const percent = state.total > 0 ? Math.round((downloaded * 100) / state.total) : state.percent;
      return { ...state, downloaded, percent };
    }
    case 'Finished':
      return { ...state, phase: 'downloaded', percent: 100 };
  }
}

/** "512 B", "1.5 KB", "3.2 MB". */
export function formatUpdateSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}
