// A stand-in for the native side: records every request in order and answers it from
// scripted responders, through the same message path the real shell uses.

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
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

  private receive(text: string): void {
    const [idText, cmd, json] = text.split('\n');
    const id = Number(idText);
    const args = JSON.parse(json) as Record<string, unknown>;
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
