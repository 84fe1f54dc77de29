// The running chat question, kept outside the chat page. The page is dropped when it is left, but
// the answer goes on in the backend; keeping its listeners, its streamed text and the conversation
// it belongs to here means the page opened again shows the answer still coming and can stop it.
// Without it the reopened page would offer "发送" beside a running answer, and a second question
// would take the stop entry of the first. One question runs at a time, as the page sends them.
import { createStore, useStore } from 'zustand';
import { cancelAiGeneration, sendAiMessage } from '../../api/commands';
import { onBackendEvent } from '../../api/events';
import type { Id } from '../../api/types';
import { EventGroup, failureText } from '../../components/eventGroup';

/** What the open page does when the running question ends. */
export interface ChatRunObserver {
  /** "ai:done": the answer was stored, or stopped; the conversation's messages can be read again. */
  done(conversationId: Id): void;
  /** "ai:error": the answer's stream broke. */
  streamError(text: string): void;
  /** The command answered: null once the answer was handled, else its failure text. */
  settled(conversationId: Id, failure: string | null): void;
}

/** A question whose sending failed, kept until the page gives it back to its input. */
export interface UnsentQuestion {
  conversationId: Id;
  question: string;
  failure: string;
}

export interface ChatRunState {
  /** The conversation whose answer runs, or null when none does. */
  conversationId: Id | null;
  /** The answer received so far. */
  streaming: string;
  /**
   * The last question, when its command failed: the backend keeps no question whose answer
   * failed, and the page cleared its input when it sent it. Kept while the page is closed.
   */
  unsent: UnsentQuestion | null;
  /** Hands the failed question over (once), to put its text back into the input. */
  takeUnsent(): UnsentQuestion | null;
  /** Sends a question; nothing happens while another one runs. */
  start(conversationId: Id, question: string, useRag: boolean): Promise<void>;
  /** Asks the backend to stop the running answer; the run ends with its "ai:done". */
  stop(): void;
  /** The page registers while it is open and unregisters (null) when it is left. */
  observe(observer: ChatRunObserver | null): void;
}

export interface ChatRunBackend {
  send(conversationId: Id, question: string, useRag: boolean): Promise<void>;
  cancel(conversationId: Id): Promise<void>;
  listen: typeof onBackendEvent;
}

const backend: ChatRunBackend = { send: sendAiMessage, cancel: cancelAiGeneration, listen: onBackendEvent };

export function createChatRun(api: ChatRunBackend = backend) {
  let group: EventGroup | null = null;
  let observer: ChatRunObserver | null = null;

  return createStore<ChatRunState>()((set, get) => {
    /** Ends the run that `mine` registered; false when another run (or none) is current. */
    const finish = (mine: EventGroup): boolean => {
      if (group !== mine) return false;
      group.remove();
      group = null;
      set({ conversationId: null, streaming: '' });
      return true;
    };

    return {
      conversationId: null,
      streaming: '',
      unsent: null,
      takeUnsent() {
        const { unsent } = get();
        if (unsent !== null) set({ unsent: null });
        return unsent;
      },
      async start(conversationId, question, useRag) {
        if (get().conversationId !== null) return;
        set({ conversationId, streaming: '', unsent: null });
        const mine = new EventGroup();
        group = mine;
        // Registered before the question leaves, so that no event of its answer is missed.
        await mine.register([
          api.listen('ai:token', (piece) => {
            if (group === mine && typeof piece === 'string') set((s) => ({ streaming: s.streaming + piece }));
          }),
          api.listen('ai:done', () => {
            if (finish(mine)) observer?.done(conversationId);
          }),
          api.listen('ai:error', (text) => {
            if (finish(mine)) observer?.streamError(String(text));
          }),
        ]);
        try {
          await api.send(conversationId, question, useRag);
          observer?.settled(conversationId, null);
        } catch (err) {
          finish(mine);
          const failure = failureText(err);
          set({ unsent: { conversationId, question, failure } });
          observer?.settled(conversationId, failure);
        }
      },
      stop() {
        const running = get().conversationId;
        if (running !== null) api.cancel(running).catch(() => {});
      },
      observe(next) {
        observer = next;
      },
    };
  });
}

/** The one running question of the chat page, alive as long as the interface. */
export const chatRun = createChatRun();

export function useChatRun<T>(selector: (state: ChatRunState) => T): T {
  return useStore(chatRun, selector);
}
