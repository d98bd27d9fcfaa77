import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { fake } from '../test/fakeBridge';
import { DeviceSelector } from './DeviceSelector';

const usb = { id: 'usb', name: 'USB Mic', is_default: false, device_type: 'UsbGenericMic', priority: 80 };
const builtin = { id: 'builtin', name: 'Built-in', is_default: true, device_type: 'BuiltinArray', priority: 40 };

function smart(overrides: Record<string, unknown> = {}) {
  fake
    .reply('is_smart_audio_system_initialized', true)
    .reply('get_current_smart_device', usb)
    .reply('get_smart_available_devices', [usb, builtin])
    .reply('is_smart_auto_selection_active', false)
    .reply('get_smart_user_override_status', usb);
  for (const [cmd, value] of Object.entries(overrides)) {
    if (value instanceof Error) fake.fail(cmd, value.message);
    else fake.reply(cmd, value);
  }
}

const select = () => document.getElementById('microphone-select') as HTMLSelectElement;
const refresh = () => document.querySelector('.refresh-button') as HTMLButtonElement;
const options = () => [...select().options].map((o) => [o.value, o.textContent, o.disabled]);

async function mounted() {
  const view = render(<DeviceSelector />);
  await waitFor(() => expect(document.getElementById('microphone-select')).not.toBeNull());
  await act(async () => {});
  return view;
}

describe('DeviceSelector smart mode', () => {
  it('loads twice (mode change re-registers listeners) and shows the manager state', async () => {
    smart();
    await mounted();
    expect(fake.callsOf('is_smart_audio_system_initialized')).toHaveLength(2);
    expect(fake.callsOf('plugin:event|listen').map((c) => c.args.event)).toEqual([
      'device-change',
      'smart-audio-initialized',
      'device-change',
      'smart-audio-initialized',
    ]);
    expect(fake.callsOf('plugin:event|unlisten')).toHaveLength(2);
    expect(options()).toEqual([
      ['', 'Odaberite mikrofon', true],
      ['usb', 'USB Mic', false],
      ['builtin', 'Built-in (Default)', false],
    ]);
    expect(select().value).toBe('usb');
    expect(refresh().disabled).toBe(false);
    expect(document.querySelector('.device-count-info')!.textContent).toBe('Pronađeno 2 uređaja');
  });

  it('falls back per read: no current device, automatic selection on', async () => {
    smart({ get_current_smart_device: new Error('SmartAudioManager not available'), is_smart_auto_selection_active: new Error('x') });
    await mounted();
    expect(select().value).toBe('');
    expect(refresh().disabled).toBe(true);
    expect(document.querySelector('.device-error')).toBeNull();
  });

  it('selects through the manager and shows the choice only after device-change reloads', async () => {
    smart();
    await mounted();
    fake.calls = [];
    fireEvent.change(select(), { target: { value: 'builtin' } });
    await act(async () => {});
    expect(fake.callsOf('set_smart_user_override')[0].args).toEqual({ deviceId: 'builtin' });
    expect(select().value).toBe('usb');
    fake.reply('get_current_smart_device', builtin);
    await act(async () => fake.emit('device-change', builtin));
    await waitFor(() => expect(select().value).toBe('builtin'));
    expect(fake.callsOf('is_smart_audio_system_initialized')).toEqual([]);
  });

  it('refresh ends the override first; a failed selection shows its error', async () => {
    smart();
    await mounted();
    fake.calls = [];
    fireEvent.click(refresh());
    await waitFor(() => expect(fake.names()).toEqual(['clear_smart_user_override', 'trigger_device_refresh']));
    fake.fail('set_smart_user_override', "Device with ID 'builtin' is not available or not found");
    fireEvent.change(select(), { target: { value: 'builtin' } });
    await waitFor(() => expect(document.querySelector('.device-error')!.textContent).toBe('Failed to set device selection'));
    expect(select().value).toBe('usb');
  });
});

describe('DeviceSelector basic mode', () => {
  it.each([
    ['the stored device', 'builtin', 'builtin'],
    ['the first device for an unknown id', 'gone', 'usb'],
    ['the first device when nothing is stored', '', 'usb'],
  ])('shows %s', async (_n, stored, shown) => {
    fake.reply('is_smart_audio_system_initialized', false).reply('get_available_microphones', [usb, builtin]).reply('get_setting', stored);
    await mounted();
    expect(select().value).toBe(shown);
    // No override in basic mode: the button only asks for a new enumeration.
    expect(refresh().disabled).toBe(false);
  });

  it('treats failing reads as an empty list and no stored choice', async () => {
    fake.fail('is_smart_audio_system_initialized', 'x').fail('get_available_microphones', 'x').fail('get_setting', 'x');
    await mounted();
    expect(options()).toEqual([['', 'Nema dostupnih uređaja', true]]);
    expect(select().value).toBe('');
    expect(document.querySelector('.device-count-info')!.textContent).toBe('Pronađeno 0 uređaja');
    expect(document.querySelector('.device-error')).toBeNull();
  });

  it('saves a selection as the setting and shows it at once', async () => {
    fake.reply('is_smart_audio_system_initialized', false).reply('get_available_microphones', [usb, builtin]).reply('get_setting', '');
    await mounted();
    fireEvent.change(select(), { target: { value: 'builtin' } });
    await waitFor(() => expect(select().value).toBe('builtin'));
    expect(fake.callsOf('save_setting')[0].args).toEqual({ key: 'selected_microphone', value: 'builtin' });
  });

  it('switches to smart mode when the manager reports it started', async () => {
    fake.reply('is_smart_audio_system_initialized', false).reply('get_available_microphones', [usb]).reply('get_setting', '');
    await mounted();
    smart();
    fake.calls = [];
    await act(async () => fake.emit('smart-audio-initialized', true));
    await waitFor(() => expect(fake.callsOf('is_smart_audio_system_initialized')).toHaveLength(2));
    await waitFor(() => expect(select().value).toBe('usb'));
    expect(refresh().disabled).toBe(false);
  });

  it('reports a listener that cannot be registered and never loads', async () => {
    fake.fail('plugin:event|listen', 'Command plugin:event|listen not allowed by ACL');
    render(<DeviceSelector />);
    await act(async () => {});
    expect(fake.callsOf('is_smart_audio_system_initialized')).toEqual([]);
    expect(document.querySelector('.loading-container')!.textContent).toBe('Učitavanje uređaja...');
  });
});

describe('DeviceSelector with device records of unexpected types', () => {
  const oddLines = () => vi.mocked(console.error).mock.calls.filter((args) => args.map(String).join(' ').includes('get_smart_available_devices'));

  // [the listed devices as answered, the options shown, the selected value, odd values logged]
  it.each<[string, unknown, [string, string, boolean][], string, boolean]>([
    ['a name of another type', [usb, { ...builtin, name: { text: 'Built-in' } }], [['usb', 'USB Mic', false], ['builtin', ' (Default)', false]], 'usb', true],
    ['a name as an array', [{ ...usb, name: ['USB Mic'] }, builtin], [['usb', '', false], ['builtin', 'Built-in (Default)', false]], 'usb', true],
    ['an id of another type', [usb, { ...builtin, id: { id: 'builtin' } }], [['usb', 'USB Mic', false]], 'usb', true],
    ['an id as a number', [usb, { ...builtin, id: 7 }], [['usb', 'USB Mic', false]], 'usb', true],
    ['a default flag as text', [usb, { ...builtin, is_default: 'true' }], [['usb', 'USB Mic', false], ['builtin', 'Built-in', false]], 'usb', true],
    ['a device that is not a record', [usb, 'builtin', null], [['usb', 'USB Mic', false]], 'usb', true],
    ['a list that is a record', { usb }, [], 'usb', true],
    ['a list that is a text', 'usb', [], 'usb', true],
    ['no list', null, [], 'usb', false],
  ])('%s: the selector renders', async (_n, devices, shown, selected, logged) => {
    smart({ get_smart_available_devices: devices });
    await mounted();
    const listed = shown.length === 0 ? [['', 'Nema dostupnih uređaja', true]] : [['', 'Odaberite mikrofon', true], ...shown];
    expect(options()).toEqual(listed);
    expect(select().value).toBe(shown.some(([id]) => id === selected) ? selected : '');
    expect(document.querySelector('.device-count-info')!.textContent).toBe(`Pronađeno ${shown.length} uređaja`);
    expect(oddLines().length > 0).toBe(logged);
  });

  it.each([
    ['a current device of another type', { get_current_smart_device: 'usb' }],
    ['a current device with an id of another type', { get_current_smart_device: { ...usb, id: ['usb'] } }],
    ['an override of another type', { get_smart_user_override_status: [usb] }],
  ])('%s shows no current device', async (_n, overrides) => {
    smart({ ...overrides, is_smart_auto_selection_active: true });
    await mounted();
    expect(options()).toHaveLength(3);
    const current = 'get_current_smart_device' in overrides ? '' : 'usb';
    expect(select().value).toBe(current);
  });

  it('basic mode: odd records in the list are left out', async () => {
    fake.reply('is_smart_audio_system_initialized', false).reply('get_available_microphones', [{ ...usb, name: 5 }, { id: {} }, builtin]).reply('get_setting', { id: 'builtin' });
    await mounted();
    expect(options()).toEqual([['', 'Odaberite mikrofon', true], ['usb', '', false], ['builtin', 'Built-in (Default)', false]]);
    expect(select().value).toBe('usb');
  });
});
