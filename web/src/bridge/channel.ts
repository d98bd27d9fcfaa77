// The page's half of the native message channel. Requests go out through the WebKit script
// message handler as "id\ncommand\njson-args"; the native side answers by calling
// window.__VELMORA__.answer and delivers events through window.__VELMORA__.event.

import { requestText } from './requestText';

export type EventCallback = { event: string; handler: (event: { event: string; payload: unknown }) => void };

interface Pending {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
}

interface NativeHooks {
  answer: (id: number, ok: boolean, value: unknown) => void;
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
        handler.postMessage(requestText(id, command, args));
      } catch (e) {
        this.pending.delete(id);
        reject(String(e));
      }
    });
  }

  addListener(callback: EventCallback): number {
    const key = this.nextListenerKey++;
    this.listeners.set(key, callback);
    return key;
  }

  removeListener(key: number): boolean {
    return this.listeners.delete(key);
  }

  private answer(id: number, ok: boolean, value: unknown): void {
    const entry = this.pending.get(id);
    if (!entry) return;
    this.pending.delete(id);
    if (ok) entry.resolve(value);
    else entry.reject(value);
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
