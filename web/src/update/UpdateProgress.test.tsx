import { render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../test/fakeBridge';
import { flush, useFakeClock } from '../test/flush';
import { UpdateProgress } from './UpdateProgress';

const EVENTS = [
  'update-progress',
  'update-available',
  'startup-update-available',
  'startup-update-check-complete',
  'no-update-available',
  'update-error',
  'update-startup-timeout',
  'update-startup-failure',
];

const text = (sel: string) => document.querySelector(sel)?.textContent ?? null;
const shown = () => document.querySelector('.update-overlay') !== null;

async function mounted() {
  render(<UpdateProgress />);
  await flush();
}

async function emit(name: string, payload: unknown) {
  fake.emit(name, payload);
  await flush();
}

beforeEach(() => useFakeClock());

describe('UpdateProgress', () => {
  it('registers its eight listeners in order and stays hidden', async () => {
    await mounted();
    expect(fake.callsOf('plugin:event|listen').map((c) => c.args.event)).toEqual(EVENTS);
    expect(shown()).toBe(false);
  });

  it('stops at the first refused listener and never shows (help and status windows)', async () => {
    fake.fail('plugin:event|listen', 'Command plugin:event|listen not allowed by ACL');
    await mounted();
    expect(fake.callsOf('plugin:event|listen')).toHaveLength(1);
    fake.emit('update-progress', { stage: 'Checking', progress: 0, message: 'Checking for updates...' });
    await flush();
    expect(shown()).toBe(false);
  });

  it.each([
    [{ stage: 'Checking', progress: 0, message: 'Checking for updates...' }, 'Provera ažuriranja...', '0%', '#007bff', '0%'],
    [{ stage: 'Downloading', progress: 62.5, message: 'Downloaded 10 bytes' }, 'Preuzimanje ažuriranja...', '63%', '#007bff', '62.5%'],
    [{ stage: 'Installing', progress: 150, message: 'Installing update...' }, 'Instaliranje ažuriranja...', '150%', '#007bff', '100%'],
    [{ stage: 'Restarting', progress: -5, message: '' }, 'Restart aplikacije...', '-5%', '#007bff', '0%'],
    [{ stage: 'Complete', progress: 100, message: 'Update complete' }, 'Ažuriranje završeno!', '100%', '#28a745', '100%'],
    [{ stage: 'Unpacking', progress: 1, message: '' }, 'Ažuriranje u toku...', '1%', '#007bff', '1%'],
  ])('progress %j', async (payload, title, percent, colour, width) => {
    await mounted();
    await emit('update-progress', payload);
    expect(text('.update-title')).toBe(title);
    expect(text('.progress-text')).toBe(percent);
    const fill = document.querySelector('.progress-fill') as HTMLElement;
    expect(fill.style.width).toBe(width);
    expect(fill.style.backgroundColor).toBe(colour === '#28a745' ? 'rgb(40, 167, 69)' : 'rgb(0, 123, 255)');
    expect(text('.update-message')).toBe(payload.message || null);
  });

  it('shows the completion footer and hides two seconds after "Complete"', async () => {
    await mounted();
    await emit('update-progress', { stage: 'Complete', progress: 100, message: 'Update complete' });
    expect(text('.completion-message')).toBe('Aplikacija će se automatski restartovati.');
    await flush(1999);
    expect(shown()).toBe(true);
    await flush(1);
    expect(shown()).toBe(false);
  });

  it('shows an update error with details and falls back to the technical text', async () => {
    await mounted();
    await emit('update-error', { category: 'network', recoverable: true, technical_error: 'Network error: x', user_message: 'Greška mreže.' });
    expect(text('.update-title')).toBe('Greška pri ažuriranju');
    expect(text('.update-error .error-message')).toBe('Greška mreže.');
    expect(text('.error-details')).toBe('Tip greške: network • Može se ponoviti');
    await emit('update-error', { recoverable: false, technical_error: 'General error: boom', user_message: '' });
    expect(text('.update-error .error-message')).toBe('General error: boom');
    expect(text('.error-details')).toBe('Tip greške: nepoznato');
  });

  it('a later event cancels the earlier hide timer', async () => {
    await mounted();
    await emit('update-progress', { stage: { Error: 'Greška mreže.' }, progress: 0, message: 'Greška mreže.' });
    expect(text('.error-details')).toBeNull();
    await flush(3000);
    await emit('update-error', { category: 'network', recoverable: true, technical_error: 'x', user_message: 'Greška mreže.' });
    await flush(1500);
    expect(shown()).toBe(true);
    await flush(4500);
    expect(shown()).toBe(false);

    await emit('update-progress', { stage: 'Complete', progress: 100, message: 'Update complete' });
    await flush(1000);
    await emit('update-progress', { stage: 'Checking', progress: 0, message: 'Checking for updates...' });
    await flush(5000);
    expect(text('.update-title')).toBe('Provera ažuriranja...');
  });

  it('startup update: shows the version, installs, and shows a failed installation for six seconds', async () => {
    fake.fail('install_update_command', 'Network error: connection reset');
    await mounted();
    await emit('startup-update-available', { available: true, current_version: '1.0.1', latest_version: '1.1.0' });
    expect(fake.callsOf('install_update_command')).toHaveLength(1);
    expect(text('.update-title')).toBe('Greška pri ažuriranju');
    expect(text('.update-error .error-message')).toBe('Network error: connection reset');
    await flush(5999);
    expect(shown()).toBe(true);
    await flush(1);
    expect(shown()).toBe(false);
  });

  it('update-available shows the version line and the automatic-installation footer', async () => {
    fake.hold('install_update_command');
    await mounted();
    await emit('update-available', { available: true, current_version: '1.0.1', latest_version: '1.1.0' });
    expect(text('.update-message')).toBe('Update found, starting download...');
    expect(text('.version-info')).toBe('Ažuriranje na verziju 1.1.0');
    expect(text('.completion-message')).toBe('Ažuriranje se automatski instalira...');
    expect(fake.callsOf('install_update_command')).toEqual([]);
  });

  it('no-update-available never shows but drops the version line; check-complete hides at once', async () => {
    await mounted();
    await emit('no-update-available', { available: false, current_version: '1.0.1', latest_version: null });
    expect(shown()).toBe(false);
    await emit('update-available', { available: true, latest_version: '1.1.0' });
    await emit('no-update-available', { available: false, current_version: '1.0.1', latest_version: null });
    expect(text('.version-info')).toBeNull();
    await emit('update-error', { category: 'timeout', user_message: 'Isteklo.' });
    await emit('startup-update-check-complete', { available: false });
    expect(shown()).toBe(false);
    await emit('update-startup-timeout', { reason: 'startup_timeout' });
    expect(shown()).toBe(false);
  });

  // Each payload field of a type the panel cannot show is absent; the panel still renders.
  // [event, payload, selector, text shown there (null: not shown), field logged as odd]
  it.each<[string, unknown, string, string | null, string | null]>([
    ['update-progress', { stage: 'Downloading', progress: '62.5', message: 'm' }, '.progress-text', '63%', null],
    ['update-progress', { stage: 'Downloading', progress: { done: 62 }, message: 'm' }, '.progress-text', '0%', 'progress'],
    ['update-progress', { stage: 'Downloading', progress: [62], message: 'm' }, '.progress-text', '0%', 'progress'],
    ['update-progress', { stage: 'Downloading', progress: null, message: 'm' }, '.progress-text', '0%', null],
    ['update-progress', { stage: 'Downloading', progress: 5, message: { text: 'm' } }, '.update-message', null, 'message'],
    ['update-progress', { stage: 'Downloading', progress: 5, message: ['m'] }, '.update-message', null, 'message'],
    ['update-progress', { stage: 'Downloading', progress: 5, message: 7 }, '.update-message', null, 'message'],
    ['update-progress', { stage: ['Downloading'], progress: 5, message: 'm' }, '.update-title', 'Ažuriranje u toku...', 'stage'],
    ['update-progress', { stage: 3, progress: 5, message: 'm' }, '.update-title', 'Ažuriranje u toku...', 'stage'],
    ['update-progress', { stage: { Error: { code: 1 } }, progress: 0, message: 'm' }, '.update-title', 'Greška pri ažuriranju', 'stage.Error'],
    ['update-progress', 'Downloading', '.update-title', 'Ažuriranje u toku...', 'update-progress'],
    ['update-available', { available: true, latest_version: { name: '1.1.0' } }, '.version-info', null, 'latest_version'],
    ['update-available', { available: true, latest_version: ['1.1.0'] }, '.version-info', null, 'latest_version'],
    ['update-available', null, '.update-title', 'Preuzimanje ažuriranja...', null],
    ['update-available', [1], '.version-info', null, 'update-available'],
    ['startup-update-available', { latest_version: 110 }, '.update-title', 'Greška pri ažuriranju', 'latest_version'],
    ['update-error', { category: { kind: 'network' }, technical_error: 'boom' }, '.error-details', 'Tip greške: nepoznato', 'category'],
    ['update-error', { category: 'network', user_message: ['Greška'], technical_error: 'boom' }, '.error-message', 'boom', 'user_message'],
    ['update-error', { category: 'network', user_message: 'Greška', recoverable: 'true' }, '.error-details', 'Tip greške: network', 'recoverable'],
    ['update-error', { user_message: {}, technical_error: {} }, '.update-title', 'Greška pri ažuriranju', 'technical_error'],
    ['update-error', 'boom', '.update-title', 'Greška pri ažuriranju', 'update-error'],
  ])('%s with %j shows %s as %j', async (event, payload, selector, shownText, oddField) => {
    fake.fail('install_update_command', 'Network error: x');
    await mounted();
    await emit(event, payload);
    expect(shown()).toBe(true);
    expect(text(selector)).toBe(shownText);
    const odd = vi.mocked(console.error).mock.calls.filter((args) => args.map(String).join(' ').includes(`${event}.`));
    const named = vi.mocked(console.error).mock.calls.filter((args) => oddField !== null && args.map(String).join(' ').includes(`${oddField === event ? event : `${event}.${oddField}`}:`));
    expect(named).toHaveLength(oddField === null ? 0 : 1);
    if (oddField === null) expect(odd).toEqual([]);
  });
});
