// A stand-in for the native side: records every request in order and answers it from
// scripted responders, through the same message paths the real shell uses (script messages, and
// bodies posted to the bridge's path for requests with byte arrays).

import { POSTED_CALL_CONTENT_TYPE, POSTED_CALL_PATH } from '../bridge/requestMessage';

export interface Call {
  cmd: string;
  // Byte arrays as plain arrays of numbers, as the native side reads them.
  args: Record<string, unknown>;
}

/** Splits a posted body back into the request text and its byte arrays. */
export function readPostedBody(body: Uint8Array): { text: string; bytes: Record<string, Uint8Array> } {
  const end = body.indexOf(0x0a);
  const [requestLength, ...arrays] = JSON.parse(new TextDecoder().decode(body.subarray(0, end))) as [
    number,
    ...[string, number][],
  ];
  let at = end + 1;
  const text = new TextDecoder().decode(body.subarray(at, at + requestLength));
  at += requestLength;
  const bytes: Record<string, Uint8Array> = {};
  for (const [key, length] of arrays) {
    bytes[key] = body.subarray(at, at + length);
    at += length;
  }
  if (at !== body.length) throw new Error(`posted body of ${body.length} bytes, layout lists ${at}`);
  return { text, bytes };
}

type Responder = (args: Record<string, unknown>) => unknown;

/** Thrown by a responder to make the native side answer with an error text. */
export class Refusal {
  constructor(readonly text: string) {}
}

export interface Deferred {
  resolve(value: unknown): void;
  reject(text: string): void;
}

export class FakeBridge {
  calls: Call[] = [];
  private responders = new Map<string, Responder>();
  private nextNativeId = 1;

  constructor() {
    window.webkit = { messageHandlers: { velmora: { postMessage: (text: string) => this.receive(text) } } };
    const realFetch = globalThis.fetch;
    globalThis.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
      if (String(input) !== POSTED_CALL_PATH || init?.method !== 'POST') return realFetch(input, init);
      // As the native side: a body without the bridge's own type is refused unread.
      if (new Headers(init.headers).get('Content-Type') !== POSTED_CALL_CONTENT_TYPE) {
        return Promise.resolve(new Response('Not a bridge call', { status: 415 }));
      }
      const { text, bytes } = readPostedBody(init.body as Uint8Array);
      this.receive(text, bytes);
      return Promise.resolve(new Response(null, { status: 204 }));
    };
  }

  reset(): void {
    this.calls = [];
    this.responders.clear();
  }

  /** Scripts the answer of a command; a responder may throw a Refusal or return a promise. */
  on(cmd: string, responder: Responder): this {
    this.responders.set(cmd, responder);
    return this;
  }

  reply(cmd: string, value: unknown): this {
    return this.on(cmd, () => value);
  }

  fail(cmd: string, text: string): this {
    return this.on(cmd, () => {
      throw new Refusal(text);
    });
  }

  /** Holds every later call of cmd open until the test settles it. */
  hold(cmd: string): Deferred[] {
    const held: Deferred[] = [];
    this.on(cmd, () => new Promise((resolve, reject) => held.push({ resolve, reject: (t) => reject(new Refusal(t)) })));
    return held;
  }

  emit(name: string, payload: unknown): void {
    window.__VELMORA__?.event(name, payload);
  }

  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  private receive(text: string, bytes: Record<string, Uint8Array> = {}): void {
    const [idText, cmd, json] = text.split('\n');
    const id = Number(idText);
    const args = JSON.parse(json) as Record<string, unknown>;
    for (const [key, value] of Object.entries(bytes)) args[key] = Array.from(value);
    this.calls.push({ cmd, args });
    const responder = this.responders.get(cmd) ?? ((a: Record<string, unknown>) => this.builtin(cmd, a));
    Promise.resolve()
      .then(() => responder(args))
      .then(
        (value) => window.__VELMORA__?.answer(id, true, value ?? null),
        (e: unknown) => window.__VELMORA__?.answer(id, false, e instanceof Refusal ? e.text : String(e)),
      );
  }

  private builtin(cmd: string, _args: Record<string, unknown>): unknown {
    if (cmd === 'plugin:event|listen' || cmd === 'plugin:menu|new') return this.nextNativeId++;
    return null;
  }
}

export const fake = new FakeBridge();
