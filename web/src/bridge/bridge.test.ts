import { describe, expect, it, vi } from 'vitest';
import { fake } from '../test/fakeBridge';
import { createMenu, getCurrentWindow, invoke, listen } from './index';

/** The script messages posted while `body` runs (still delivered to the fake). */
async function scriptMessagesOf(body: () => Promise<void>): Promise<string[]> {
  const sent: string[] = [];
  const handler = window.webkit!.messageHandlers!.velmora!;
  const real = handler.postMessage;
  handler.postMessage = (text: string) => {
    sent.push(text);
    real(text);
  };
  try {
    await body();
  } finally {
    handler.postMessage = real;
  }
  return sent;
}

describe('invoke', () => {
  it('sends id, command and JSON args on separate lines, with unique increasing ids', async () => {
    const sent = await scriptMessagesOf(async () => {
      await invoke('get_setting', { key: 'summarization_enabled' });
      await invoke('get_recording_status');
    });
    const [a, b] = sent.map((t) => t.split('\n'));
    expect(a.slice(1)).toEqual(['get_setting', '{"key":"summarization_enabled"}']);
    expect(b.slice(1)).toEqual(['get_recording_status', '{}']);
    expect(Number(a[0])).toBeGreaterThan(0);
    expect(Number(b[0])).toBeGreaterThan(Number(a[0]));
  });

  it('resolves with the JSON answer and rejects with the plain error text', async () => {
    fake.reply('get_user_profile', { profile: { first_name: 'Ana' } });
    fake.fail('auth_signin', 'Invalid email or password');
    await expect(invoke('get_user_profile')).resolves.toEqual({ profile: { first_name: 'Ana' } });
    const error = await invoke('auth_signin', {}).catch((e: unknown) => e);
    expect(error).toBe('Invalid email or password');
  });

  it('posts a request with byte arrays as a body instead of a script message', async () => {
    fake.reply('transcribe_audio_unified', { text: 'ok' });
    const sent = await scriptMessagesOf(async () => {
      await expect(
        invoke('transcribe_audio_unified', { audioData: Uint8Array.of(0, 255, 7), language: 'sr' }),
      ).resolves.toEqual({ text: 'ok' });
    });
    expect(sent).toEqual([]);
    expect(fake.calls).toEqual([{ cmd: 'transcribe_audio_unified', args: { language: 'sr', audioData: [0, 255, 7] } }]);
  });

  it.each([
    ['refused with a text', () => Promise.resolve(new Response('not the app\'s page', { status: 400 })), "not the app's page"],
    ['refused without a text', () => Promise.resolve(new Response(null, { status: 500 })), 'Bridge call failed: 500'],
    ['not delivered', () => Promise.reject(new TypeError('Load failed')), 'TypeError: Load failed'],
  ])('rejects a posted request the native side never takes: %s', async (_, respond, text) => {
    vi.stubGlobal('fetch', respond);
    await expect(invoke('transcribe_audio_unified', { audioData: Uint8Array.of(1) })).rejects.toBe(text);
    expect(fake.calls).toEqual([]);
  });

  it('tells the native side which answers it took, and ignores answers for unknown ids', async () => {
    expect(window.__VELMORA__!.answer(987654, true, 1)).toBe(false);
    const handler = window.webkit!.messageHandlers!.velmora!;
    const realPost = handler.postMessage;
    let id = 0;
    handler.postMessage = (text: string) => {
      id = Number(text.split('\n')[0]);
    };
    const pending = invoke('get_setting', { key: 'k' });
    handler.postMessage = realPost;
    expect(window.__VELMORA__!.answer(id, true, 'v')).toBe(true);
    await expect(pending).resolves.toBe('v');
    expect(window.__VELMORA__!.answer(id, true, 'again')).toBe(false);
  });
});

describe('listen', () => {
  it('registers only after the native side accepts, and delivers only its own event', async () => {
    const held = fake.hold('plugin:event|listen');
    const handler = vi.fn();
    const pending = listen('device-change', handler);
    await Promise.resolve();
    fake.emit('device-change', 'early');
    held[0].resolve(7);
    const unlisten = await pending;
    fake.emit('device-change', { id: 'mic' });
    fake.emit('update-progress', {});
    expect(handler.mock.calls).toEqual([[{ event: 'device-change', payload: { id: 'mic' } }]]);
    expect(fake.callsOf('plugin:event|listen')[0].args).toEqual({ event: 'device-change' });

    unlisten();
    fake.emit('device-change', 'late');
    expect(handler).toHaveBeenCalledTimes(1);
    expect(fake.callsOf('plugin:event|unlisten')[0].args).toEqual({ event: 'device-change', id: 7 });
  });

  it('rejects with the refusal when the window may not listen, and registers nothing', async () => {
    fake.fail('plugin:event|listen', 'Command plugin:event|listen not allowed by ACL');
    const handler = vi.fn();
    await expect(listen('update-progress', handler)).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    fake.emit('update-progress', {});
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('window and menu built-ins', () => {
  it('use the built-in names with integer physical positions', async () => {
    fake.reply('plugin:menu|new', 42);
    await getCurrentWindow().hide();
    await getCurrentWindow().setPosition(10.4, 20.6);
    const menu = await createMenu([{ id: 'a', text: 'A', kind: 'check', checked: true }]);
    expect(menu.id).toBe(42);
    expect(fake.calls).toEqual([
      { cmd: 'plugin:window|hide', args: {} },
      { cmd: 'plugin:window|set_position', args: { x: 10, y: 21 } },
      { cmd: 'plugin:menu|new', args: { items: [{ id: 'a', text: 'A', kind: 'check', checked: true }] } },
    ]);
  });
});
