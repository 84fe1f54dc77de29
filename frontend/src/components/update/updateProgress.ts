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

