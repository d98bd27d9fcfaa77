// The page's half of the native message channel. Requests go out through the WebKit script
// message handler as "id\ncommand\njson-args", or, when they carry byte arrays, as a body posted
// to the app's own origin (see requestMessage); the native side answers by calling
// window.__VELMORA__.answer and delivers events through window.__VELMORA__.event.

import { POSTED_CALL_CONTENT_TYPE, POSTED_CALL_PATH, requestMessage } from './requestMessage';

export type EventCallback = { event: string; handler: (event: { event: string; payload: unknown }) => void };

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

interface NativeHooks {
  /** True when the call was waiting here: the native side handles an answer no page took. */
  answer: (id: number, ok: boolean, value: unknown) => boolean;
  event: (name: string, payload: unknown) => void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { velmora?: { postMessage: (text: string) => void } } };
    __VELMORA__?: NativeHooks;
  }
}

class Channel {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private nextListenerKey = 1;
  // Local registrations under keys of our own, so the native side's id scheme cannot collide them.
  private readonly listeners = new Map<number, EventCallback>();

  constructor() {
    window.__VELMORA__ = {
      answer: (id, ok, value) => this.answer(id, ok, value),
      event: (name, payload) => this.dispatch(name, payload),
    };
  }

  request(command: string, args: Record<string, unknown>): Promise<unknown> {
    const handler = window.webkit?.messageHandlers?.velmora;
    if (!handler) return Promise.reject('Native bridge unavailable');
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        const message = requestMessage(id, command, args);
        if (typeof message === 'string') handler.postMessage(message);
        else this.post(id, message);
      } catch (e) {
        this.pending.delete(id);
        reject(String(e));
      }
    });
  }

  // The answer still comes through window.__VELMORA__.answer; the response only tells of a
  // call the native side could not take at all.
  private post(id: number, body: Uint8Array<ArrayBuffer>): void {
    const headers = { 'Content-Type': POSTED_CALL_CONTENT_TYPE };
    fetch(POSTED_CALL_PATH, { method: 'POST', body, headers }).then(
      async (response) => {
        if (!response.ok) this.answer(id, false, (await response.text()) || `Bridge call failed: ${response.status}`);
      },
      (e: unknown) => this.answer(id, false, String(e)),
    );
  }

  addListener(callback: EventCallback): number {
    const key = this.nextListenerKey++;
    this.listeners.set(key, callback);
    return key;
  }

  removeListener(key: number): boolean {
    return this.listeners.delete(key);
  }

  private answer(id: number, ok: boolean, value: unknown): boolean {
    const entry = this.pending.get(id);
    if (!entry) return false;
    this.pending.delete(id);
    if (ok) entry.resolve(value);
    else entry.reject(value);
    return true;
  }

  private dispatch(name: string, payload: unknown): void {
    // Copy first: a handler may unlisten while we iterate.
    for (const cb of [...this.listeners.values()]) {
      if (cb.event !== name) continue;
      try {
        cb.handler({ event: name, payload });
      } catch (e) {
        console.error('❌ [bridge] Event handler failed:', name, e);
      }
    }
  }
}

let channel: Channel | undefined;

/** The page's one channel; the message handler itself is looked up per request. */
export function getChannel(): Channel {
  channel ??= new Channel();
  return channel;
}

// Installed at load so answers can never arrive before the hooks exist.
getChannel();
