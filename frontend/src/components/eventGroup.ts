import type { UnlistenFn } from '../api/client';

/**
 * The listeners of one running request, registered together and removed together. Removal is
 * safe to call more than once, also before the registrations have settled.
 */
export class EventGroup {
  private removers: UnlistenFn[] = [];
  private removed = false;

  /** Waits until every listener is registered, so that no event of the request is missed. */
  async register(registrations: Promise<UnlistenFn>[]): Promise<void> {
    const removers = await Promise.all(registrations);
    if (this.removed) removers.forEach((remove) => remove());
    else this.removers.push(...removers);
  }

  remove(): void {
    this.removed = true;
    const removers = this.removers;
    this.removers = [];
    removers.forEach((remove) => remove());
  }
}

/** The text of a failed call: the backend's error text, or "未知错误" when there is none. */
export function failureText(err: unknown): string {
  if (err instanceof Error) return err.message || '未知错误';
  if (err === undefined || err === null) return '未知错误';
  return String(err) || '未知错误';
}
