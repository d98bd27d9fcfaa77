import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createElement } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../test/fakeBridge';
import { App } from './App';
import type { ViewName } from './chooseView';

// Stand-ins for the views that fail to render on demand, as a view fed a record it cannot show did.
const faults = vi.hoisted(() => ({ views: new Set<string>(), panel: false }));
const standIn = vi.hoisted(
  () => (name: string, fails: () => boolean) => () => {
    if (fails()) throw new TypeError(`${name} cannot render`);
    return createElement('p', { className: 'stand-in' }, name);
  },
);
vi.mock('../overlay/MicrophoneOverlay', () => ({ MicrophoneOverlay: standIn('overlay', () => faults.views.has('overlay')) }));
vi.mock('../settings/SettingsWindow', () => ({ SettingsWindow: standIn('settings', () => faults.views.has('settings')) }));
vi.mock('../help/HelpWindow', () => ({ HelpWindow: standIn('help', () => faults.views.has('help')) }));
vi.mock('../recordingStatus/RecordingStatusWindow', () => ({
  RecordingStatusWindow: standIn('recording-status', () => faults.views.has('recording-status')),
}));
vi.mock('../update/UpdateProgress', () => ({ UpdateProgress: standIn('update panel', () => faults.panel) }));

beforeEach(() => {
  faults.views.clear();
  faults.panel = false;
});

const shownStandIns = () => [...document.querySelectorAll('.stand-in')].map((e) => e.textContent);
const buttons = () => [...document.querySelectorAll('.view-fault button')].map((e) => e.textContent);
const faultLogs = (tag: string) =>
  vi.mocked(console.error).mock.calls.filter((args) => String(args[0]).includes(tag) && args.some((a) => a instanceof TypeError));

describe('a view that fails to render', () => {
  // [window, its log tag, the ways on, the calls its close button makes]
  it.each<[ViewName, string, string[], string[]]>([
    ['overlay', '[MicrophoneOverlay]', ['Zatvori'], ['plugin:window|hide']],
    ['settings', '[SettingsWindow]', ['Odjavite se', 'Zatvori'], ['hide_settings_window', 'emit_settings_window_closed']],
    ['help', '[HelpWindow]', ['Zatvori'], ['hide_help_window', 'emit_help_window_closed']],
    ['recording-status', '[RecordingStatusWindow]', ['Zatvori'], ['hide_recording_status_window']],
  ])('%s: a short message with a way on, the fault logged, the update panel kept', async (view, tag, ways, closeCalls) => {
    faults.views.add(view);
    render(<App view={view} />);
    expect(document.querySelector('.view-fault-message')!.textContent).toBe('Došlo je do greške');
    expect(buttons()).toEqual(ways);
    expect(shownStandIns()).toEqual(['update panel']);
    expect(faultLogs(tag)).toHaveLength(1);
    fireEvent.click(screen.getByText('Zatvori'));
    await waitFor(() => expect(fake.names()).toEqual(closeCalls));
  });

  it('settings: signing out from the message renders the window again', async () => {
    faults.views.add('settings');
    fake.fail('auth_signout', 'Failed to clear user session: busy');
    render(<App view="settings" />);
    fireEvent.click(screen.getByText('Odjavite se'));
    await act(async () => {});
    expect(buttons()).toEqual(['Odjavite se', 'Zatvori']);
    expect(vi.mocked(console.error).mock.calls.some((args) => String(args[0]).includes('[SettingsWindow]') && args.includes('Failed to clear user session: busy'))).toBe(true);

    fake.on('auth_signout', () => {
      faults.views.delete('settings');
      return 'Signed out successfully';
    });
    fireEvent.click(screen.getByText('Odjavite se'));
    await waitFor(() => expect(shownStandIns()).toEqual(['settings', 'update panel']));
    expect(document.querySelector('.view-fault')).toBeNull();
    expect(fake.names()).toEqual(['auth_signout', 'auth_signout']);
  });

  it('a close that fails is logged and the message stays', async () => {
    faults.views.add('help');
    fake.fail('hide_help_window', 'Help window not found');
    render(<App view="help" />);
    fireEvent.click(screen.getByText('Zatvori'));
    await act(async () => {});
    expect(fake.names()).toEqual(['hide_help_window']);
    expect(document.querySelector('.view-fault-message')!.textContent).toBe('Došlo je do greške');
    expect(vi.mocked(console.error).mock.calls.some((args) => String(args[0]).includes('[HelpWindow]') && args.includes('Help window not found'))).toBe(true);
  });

  it.each<ViewName>(['overlay', 'settings', 'help', 'recording-status'])(
    '%s: an update panel that fails to render leaves the view whole',
    (view) => {
      faults.panel = true;
      render(<App view={view} />);
      expect(shownStandIns()).toEqual([view]);
      expect(document.querySelector('.view-fault')).toBeNull();
      expect(faultLogs('[UpdateProgress]')).toHaveLength(1);
    },
  );
});
