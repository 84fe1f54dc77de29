import { selectTransport, type Transport } from './transport';

export type EventHandler<T = unknown> = (payload: T) => void;
export type UnlistenFn = () => void;

/**
 * Drops every undefined value from an argument object, also inside nested records, so that the
 * backend sees those keys missing and applies its own default. null is kept: it means "no
 * folder" or "top level" to the backend.
 */
export function withoutUndefined<T>(value: T): T {
  if (Array.isArray(value)) return value.map((item) => withoutUndefined(item)) as T;
  if (value === null || typeof value !== 'object' || Object.getPrototypeOf(value) !== Object.prototype) {
    return value;
  }
  const out: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value as Record<string, unknown>)) {
    if (item !== undefined) out[key] = withoutUndefined(item);
  }
  return out as T;
}

/** Fans backend events out to the page's listeners. */
export class EventBus {
  private readonly handlers = new Map<string, Set<EventHandler>>();

  /** Whether a listener took the event: the program waits for a page to take its quit. */
  dispatch = (name: string, payload: unknown): boolean => {
    const set = this.handlers.get(name);
    if (!set || set.size === 0) return false;
    // A handler may remove itself or others while the event is delivered.
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (err) {
        console.error(`listener of ${name} failed`, err);
      }
    }
    return true;
  };

  add(name: string, handler: EventHandler): UnlistenFn {
    let set = this.handlers.get(name);
    if (!set) this.handlers.set(name, (set = new Set()));
    set.add(handler);
    return () => {
      set.delete(handler);
      if (set.size === 0 && this.handlers.get(name) === set) this.handlers.delete(name);
    };
  }

  count(name: string): number {
    return this.handlers.get(name)?.size ?? 0;
  }
}

const bus = new EventBus();
let transport: Transport | null = null;

function channel(): Transport {
  if (!transport) {
    transport = selectTransport(window);
    transport.connectEvents(bus.dispatch);
  }
  return transport;
}

/** Replaces the channel; the unit tests use it to see exactly what a call sends. */
export function installTransport(next: Transport): void {
  transport = next;
  next.connectEvents(bus.dispatch);
}

/** Opens the channel (and the event stream) before anything else asks for it. */
export function connect(): Transport['kind'] {
  return channel().kind;
}

/** Calls a backend command; rejects with the backend's error text. */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return channel().invoke(cmd, withoutUndefined(args)) as Promise<T>;
}

/** Registers a handler for a backend event; resolves with the function that removes it. */
export function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  channel();
  return Promise.resolve(bus.add(event, handler as EventHandler));
}

/** Sends an event to the backend. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return channel().emit(event, payload);
}
