import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdateOffer } from '../../api/updater';
import { byteSizeText } from '../text';
import { applyDownloadEvent, FOUND } from './updateProgress';
import { CHECK_INTERVAL_MS, FIRST_CHECK_DELAY_MS, createUpdateWatcher, scheduleUpdateChecks } from './updateWatcher';

const offer = (version: string): UpdateOffer => ({
  rid: 1,
  version,
  currentVersion: '1.0.0',
  date: null,
  body: null,
  rawJson: {},
});

describe('update schedule', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('checks 5 s after start and then every 30 minutes until stopped', () => {
    const check = vi.fn();
    const stop = scheduleUpdateChecks(check);
    vi.advanceTimersByTime(FIRST_CHECK_DELAY_MS - 1);
    expect(check).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(check).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(CHECK_INTERVAL_MS - FIRST_CHECK_DELAY_MS - 1);
    expect(check).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(check).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(2 * CHECK_INTERVAL_MS);
    expect(check).toHaveBeenCalledTimes(4);
    stop();
    vi.advanceTimersByTime(10 * CHECK_INTERVAL_MS);
    expect(check).toHaveBeenCalledTimes(4);
  });

  it('drives the watcher: the first offer shows up after 5 s, errors change nothing', async () => {
    const answers: Array<UpdateOffer | null | Error> = [offer('1.0.1'), new Error('offline'), null];
    const check = vi.fn(async () => {
      const next = answers.shift() ?? null;
      if (next instanceof Error) throw next.message;
      return next;
    });
    const watcher = createUpdateWatcher(check);
    const stop = scheduleUpdateChecks(() => void watcher.getState().autoCheck());
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS);
    expect(watcher.getState().offer?.version).toBe('1.0.1');
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS); // the check fails
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS); // no update any more
    expect(check).toHaveBeenCalledTimes(3);
    expect(watcher.getState().offer?.version).toBe('1.0.1');
    expect(watcher.getState().dialogOpen).toBe(false);
    stop();
  });
});

describe('update watcher', () => {
  it('after "later" the same version changes nothing and a newer one replaces the offer', async () => {
    const answers = [offer('1.0.1'), offer('1.0.1'), offer('1.0.2')];
    const watcher = createUpdateWatcher(async () => answers.shift() ?? null);
    const s = () => watcher.getState();
    await s().autoCheck();
    s().openDialog();
    expect(s().dialogOpen).toBe(true);
    s().closeDialog();
    expect(s()).toMatchObject({ dialogOpen: false, dismissedVersion: '1.0.1' });
    expect(s().offer?.version).toBe('1.0.1'); // the title bar button stays

    const held = s().offer;
    await s().autoCheck();
    expect(s().offer).toBe(held);
    await s().autoCheck();
    expect(s().offer?.version).toBe('1.0.2');
    expect(s().dialogOpen).toBe(false);
  });

  it('opens the dialog only with an offer', () => {
    const watcher = createUpdateWatcher(async () => null);
    watcher.getState().openDialog();
    expect(watcher.getState().dialogOpen).toBe(false);
  });

  it('a manual check reopens a put-off version and reports failures with their text', async () => {
    const answers: Array<UpdateOffer | null | string> = [offer('1.0.1'), offer('1.0.1'), null, 'no route to host'];
    const watcher = createUpdateWatcher(async () => {
      const next = answers.shift() ?? null;
      if (typeof next === 'string') throw next;
      return next;
    });
    const s = () => watcher.getState();
    await s().autoCheck();
    s().openDialog();
    s().closeDialog();
    expect(await s().manualCheck()).toEqual({ found: true });
    expect(s()).toMatchObject({ dialogOpen: true, dismissedVersion: null });
    expect(await s().manualCheck()).toEqual({ found: false });
    expect(await s().manualCheck()).toEqual({ found: false, error: 'no route to host' });
    expect(s().offer?.version).toBe('1.0.1');
  });
});

describe('download progress', () => {
  it.each([
    { name: 'known total', total: 1000, chunks: [100, 333, 567], percents: [10, 43, 100] },
    { name: 'unknown total stays at 0 %', total: null, chunks: [100, 200], percents: [0, 0] },
    { name: 'rounded to the nearest', total: 3, chunks: [1, 1], percents: [33, 67] },
  ])('$name', ({ total, chunks, percents }) => {
    let state = applyDownloadEvent({ ...FOUND, phase: 'downloading' }, { event: 'Started', data: { contentLength: total } });
    const seen: number[] = [];
    for (const chunkLength of chunks) {
      state = applyDownloadEvent(state, { event: 'Progress', data: { chunkLength } });
      seen.push(state.percent);
    }
    expect(seen).toEqual(percents);
    expect(state.downloaded).toBe(chunks.reduce((a, b) => a + b, 0));
    expect(state.phase).toBe('downloading');
    expect(applyDownloadEvent(state, { event: 'Finished' })).toMatchObject({ phase: 'downloaded', percent: 100 });
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 104858, '5.1 MB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(byteSizeText(bytes)).toBe(text);
  });
});
