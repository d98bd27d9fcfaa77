import { describe, expect, it, vi } from 'vitest';
import { fake } from '../test/fakeBridge';
import { createMenu, getCurrentWindow, invoke, listen } from './index';

describe('invoke', () => {
  it('sends id, command and JSON args on separate lines, with unique increasing ids', async () => {
    const sent: string[] = [];
    const real = window.webkit!.messageHandlers!.velmora!.postMessage;
    window.webkit!.messageHandlers!.velmora!.postMessage = (text: string) => {
      sent.push(text);
      real(text);
    };
    try {
      await invoke('get_setting', { key: 'summarization_enabled' });
      await invoke('get_recording_status');
    } finally {
      window.webkit!.messageHandlers!.velmora!.postMessage = real;
    }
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

  it('ignores answers for unknown ids', () => {
    expect(() => window.__VELMORA__!.answer(987654, true, 1)).not.toThrow();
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
