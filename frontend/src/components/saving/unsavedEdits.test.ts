import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../api/events', () => ({ emitUnsavedEditsChanged: () => Promise.resolve() }));

const { confirmLeaving, holdUnsavedEdits, refreshLeaveQuestion, useLeaveStore } = await import('./unsavedEdits');

/** Waits until the question is on screen, then gives `answer`. */
async function answerWhenAsked(answer: 'save' | 'discard' | 'cancel') {
  await vi.waitFor(() => expect(useLeaveStore.getState().answer).not.toBeNull());
  useLeaveStore.getState().answer!(answer);
}

describe('confirmLeaving', () => {
  afterEach(() => holdUnsavedEdits(null));

  it('stays, and asks again next time, when the save or the drop throws', async () => {
    for (const [answer, edits] of [
      ['save', { name: () => '甲', save: () => Promise.reject(new Error('读不懂的回答')), discard: () => {}, keep: () => {} }],
      ['discard', { name: () => '甲', save: () => Promise.resolve(true), discard: () => { throw new Error('坏了'); }, keep: () => {} }],
    ] as const) {
      holdUnsavedEdits(edits);
      const left = confirmLeaving();
      await answerWhenAsked(answer);
      await expect(left, answer).resolves.toBe(false);
      expect(useLeaveStore.getState().question, answer).toBeNull();

      const again = confirmLeaving();
      await answerWhenAsked('cancel');
      await expect(again, answer).resolves.toBe(false);
    }
  });

  it('names the pictures still on their way, as many as there are while it is asked', async () => {
    let pictures = 2;
    holdUnsavedEdits({ name: () => '配图', save: () => Promise.resolve(true), discard: () => {}, keep: () => {}, picturesOnTheWay: () => pictures });
    const left = confirmLeaving();
    await vi.waitFor(() => expect(useLeaveStore.getState().question).toEqual({ name: '配图', pictures: 2, saving: false }));
    pictures = 1;
    refreshLeaveQuestion();
    expect(useLeaveStore.getState().question?.pictures).toBe(1);
    useLeaveStore.getState().answer!('save');
    await expect(left).resolves.toBe(true);
  });
});
