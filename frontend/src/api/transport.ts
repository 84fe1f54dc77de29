// The channel between the page and the backend. Inside the desktop window it is the web view's
// script message handler; against the loopback test server it is plain HTTP. Both carry the same
// envelope, and both hand every backend event to one sink.

/** What the backend answers to every call. */
export type Envelope = { ok: true; value: unknown } | { ok: false; error: string };

/** Hands an event to the page's listeners; true when one took it. */
export type EventSink = (name: string, payload: unknown) => boolean;

export interface Transport {
  readonly kind: 'webkit' | 'http';
  /** Resolves with the command's value; rejects with the backend's error text (a plain string). */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Sends an event from the page to the backend. */
  emit(event: string, payload: unknown): Promise<void>;
  /** Starts delivering backend events to the sink; called once. */
  connectEvents(sink: EventSink): void;
}

/** Name of the script message handler that the desktop program registers. */
export const MESSAGE_HANDLER = 'cairnote';
/** Global function the desktop program calls with (event name, payload) for every event. */
export const EVENT_FUNCTION = '__cairnoteEmit';

export interface ScriptMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
    __cairnoteEmit?: (name: string, payload: unknown) => boolean;
  }
}

/**
 * Turns an envelope into the value, or throws the error text itself, so that callers see
 * exactly the text the backend wrote. Anything that is not an envelope is a channel fault.
 */
export function unwrapEnvelope(reply: unknown): unknown {
  const envelope = typeof reply === 'string' ? parseJson(reply) : reply;
  if (envelope !== null && typeof envelope === 'object' && 'ok' in envelope) {
    const e = envelope as { ok: unknown; value?: unknown; error?: unknown };
    if (e.ok === true) return e.value === undefined ? null : e.value;
    if (e.ok === false) throw typeof e.error === 'string' ? e.error : String(e.error);
  }
  throw `无法识别的后端应答: ${String(reply)}`;
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export class WebKitTransport implements Transport {
  readonly kind = 'webkit';
  constructor(
    private readonly handler: ScriptMessageHandler,
    private readonly target: Window = window,
  ) {}

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    let reply: unknown;
    try {
      reply = await this.handler.postMessage({ cmd, args });
    } catch (err) {
      throw errorText(err);
    }
    return unwrapEnvelope(reply);
  }

  async emit(event: string, payload: unknown): Promise<void> {
    await this.invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
  }

  connectEvents(sink: EventSink): void {
    // The program passes the payload as a value, never as script text to be evaluated, and
    // learns from the answer whether a listener took the event.
    this.target[EVENT_FUNCTION] = (name: string, payload: unknown) => sink(name, payload);
  }
}

export class HttpTransport implements Transport {
  readonly kind = 'http';
  constructor(
    private readonly base = '',
    private readonly fetchImpl: typeof fetch = (input, init) => fetch(input, init),
  ) {}

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    return unwrapEnvelope(await this.post(`/__ipc/${encodeURIComponent(cmd)}`, args));
  }

  async emit(event: string, payload: unknown): Promise<void> {
    await this.post(`/__emit/${encodeURIComponent(event)}`, payload === undefined ? null : payload);
  }

  connectEvents(sink: EventSink): void {
    const source = new EventSource(`${this.base}/__events`);
    source.onmessage = (message: MessageEvent<string>) => {
      const event = parseJson(message.data) as { name?: unknown; payload?: unknown } | undefined;
      if (event && typeof event.name === 'string') sink(event.name, event.payload ?? null);
    };
  }

  private async post(path: string, body: unknown): Promise<unknown> {
    let response: Response;
    try {
      response = await this.fetchImpl(`${this.base}${path}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
    } catch (err) {
      throw errorText(err);
    }
    const text = await response.text();
    const parsed = parseJson(text);
    if (parsed === undefined) {
      if (!response.ok) throw `HTTP ${response.status}`;
      return text === '' ? null : text;
    }
    return parsed;
  }
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** The desktop window provides the message handler; anything else talks to the test server. */
export function selectTransport(target: Window): Transport {
  const handler = target.webkit?.messageHandlers?.[MESSAGE_HANDLER];
  if (handler && typeof handler.postMessage === 'function') return new WebKitTransport(handler, target);
  return new HttpTransport();
}
