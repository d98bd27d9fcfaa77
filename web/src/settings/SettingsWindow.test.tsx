import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { fake } from '../test/fakeBridge';
import { SettingsWindow } from './SettingsWindow';

const LOAD = ['get_current_version_command', 'is_user_authenticated', 'get_user_profile', 'get_setting'];
const accountCalls = () =>
  fake.calls
    .filter((c) => !(c.cmd === 'get_setting' && c.args.key === 'selected_microphone'))
    .map((c) => c.cmd)
    .filter((n) => LOAD.includes(n) || n.startsWith('auth_') || n === 'save_setting');

function signedIn(profile: unknown = { profile: { first_name: 'Ana', email: 'ana@example.org' }, usage_stats: { total_recording_minutes: 12.345, total_transcriptions: 4 } }) {
  fake.reply('get_current_version_command', '1.0.1').reply('is_user_authenticated', true).reply('get_user_profile', profile).reply('get_setting', 'true');
}

async function open() {
  const view = render(<SettingsWindow />);
  await waitFor(() => expect(view.container.querySelector('.settings-topbar-title')!.textContent).not.toBe('Učitavanje...'));
  return view;
}

const switchBox = () => document.getElementById('summarization-switch') as HTMLInputElement;
const errorLine = () => document.querySelector('.settings-content > .error-message')?.textContent ?? null;
const title = () => document.querySelector('.settings-topbar-title')!.textContent;

describe('SettingsWindow load sequence', () => {
  it('loads version, session, profile and the switch in order and shows the account', async () => {
    signedIn();
    await open();
    expect(accountCalls()).toEqual(LOAD);
    expect(fake.callsOf('get_setting')[0].args).toEqual({ key: 'summarization_enabled' });
    expect(screen.getByRole('heading', { level: 4, name: 'Dobrodošli, Ana' })).toBeTruthy();
    const values = [...document.querySelectorAll('.stat-value')].map((e) => e.textContent);
    expect(values).toEqual(['12.3 minuta', '0 minuta', '4', '0']);
    expect(switchBox().checked).toBe(true);
    expect(screen.getByText('Odjavite se')).toBeTruthy();
  });

  it.each([
    ['the e-mail when the first name is empty', { profile: { first_name: '', email: 'ana@example.org' } }, 'Dobrodošli, ana@example.org'],
    ['nothing after the comma without name or e-mail', { profile: {} }, 'Dobrodošli, '],
  ])('greets with %s', async (_n, answer, heading) => {
    signedIn(answer);
    await open();
    expect(document.querySelector('.profile-header h4')!.textContent).toBe(heading);
  });

  it.each([
    ['a failing session check', () => fake.fail('is_user_authenticated', 'boom'), 'Greška pri učitavanju podešavanja', true],
    ['a failing setting read', () => fake.fail('get_setting', 'boom'), null, true],
    ['a setting in capitals', () => fake.reply('get_setting', 'TRUE'), null, false],
    ['an expired session', () => fake.reply('is_user_authenticated', true).fail('get_user_profile', 'Authentication expired. Please log in again.'), 'Sesija je istekla. Molimo prijavite se ponovo.', true],
    ['another profile failure', () => fake.reply('is_user_authenticated', true).fail('get_user_profile', 'Failed to fetch profile: 500'), null, true],
  ])('handles %s', async (_n, arrange, error, switchOn) => {
    fake.reply('get_setting', 'true').reply('is_user_authenticated', false);
    arrange();
    await open();
    expect(errorLine()).toBe(error);
    expect(switchBox().checked).toBe(switchOn);
  });

  it('shows version 1.0.0 when the version cannot be read, and uses it for text answers', async () => {
    fake.fail('get_current_version_command', 'boom').reply('manual_update_check_and_install_command', 'No updates available');
    await open();
    fireEvent.click(screen.getByText('O nama'));
    expect(document.querySelector('.version')!.textContent).toBe('Verzija 1.0.0');
    fireEvent.click(screen.getByText('Proveri ažuriranja'));
    await waitFor(() => expect(document.querySelector('.update-current')?.textContent).toBe('Imate najnoviju verziju'));
    expect(document.querySelector('.last-checked')!.textContent).toBe('Poslednja provjera: upravo sada');
  });
});

describe('SettingsWindow actions', () => {
  it('saves the switch and puts it back with an error when saving fails', async () => {
    fake.reply('get_setting', 'true');
    await open();
    fake.fail('save_setting', 'Failed to write settings file: disk full');
    fireEvent.click(switchBox());
    await waitFor(() => expect(errorLine()).toBe('Greška pri čuvanju podešavanja'));
    expect(fake.callsOf('save_setting')[0].args).toEqual({ key: 'summarization_enabled', value: 'false' });
    expect(switchBox().checked).toBe(true);
  });

  it('signs in with the fields as typed and loads the profile', async () => {
    await open();
    fireEvent.click(screen.getAllByText('Prijavite se')[0]);
    expect(title()).toBe('Prijavite se');
    fireEvent.submit(document.querySelector('form')!);
    expect(errorLine()).toBe('Molimo unesite email i lozinku');
    expect(fake.callsOf('auth_signin')).toEqual([]);

    fake.fail('auth_signin', 'Invalid email or password');
    fireEvent.change(document.getElementById('login-email')!, { target: { value: 'ana@example.org' } });
    fireEvent.change(document.getElementById('login-password')!, { target: { value: 'pw ' } });
    fireEvent.submit(document.querySelector('form')!);
    await waitFor(() =>
      expect(errorLine()).toBe('Neispravni podaci za prijavu. Ukoliko nemate nalog, molimo Vas da se registrujete.'),
    );
    expect((document.getElementById('login-password') as HTMLInputElement).value).toBe('pw ');

    fake.reply('auth_signin', 'Signed in successfully').reply('get_user_profile', { profile: { first_name: 'Ana' }, usage_stats: {} });
    fireEvent.submit(document.querySelector('form')!);
    await waitFor(() => expect(title()).toBe('Podešavanja'));
    await waitFor(() => expect(document.querySelector('.profile-header h4')!.textContent).toBe('Dobrodošli, Ana'));
    expect(fake.callsOf('auth_signin').at(-1)!.args).toEqual({ email: 'ana@example.org', password: 'pw ' });
    expect(errorLine()).toBeNull();
  });

  it('signs up with a null last name and stays put when the following sign-in fails', async () => {
    await open();
    fireEvent.click(screen.getByText('Registrujte se'));
    fireEvent.change(document.getElementById('signup-first-name')!, { target: { value: 'Ana' } });
    fireEvent.change(document.getElementById('signup-email')!, { target: { value: 'ana@example.org' } });
    fireEvent.change(document.getElementById('signup-password')!, { target: { value: 'secret' } });
    fake.reply('auth_signup', 'User created successfully').fail('auth_signin', 'Invalid email or password');
    fireEvent.submit(document.querySelector('form')!);
    await waitFor(() => expect(errorLine()).toBe('Greška pri registraciji. Molimo pokušajte ponovo.'));
    expect(fake.callsOf('auth_signup')[0].args).toEqual({ email: 'ana@example.org', password: 'secret', firstName: 'Ana', lastName: null });
    expect(title()).toBe('Registrujte se');
  });

  it('sends trimmed feedback, thanks the user and returns to the main view', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    await open();
    fireEvent.click(screen.getByText('Pošaljite povratne informacije'));
    const send = screen.getByText('Pošalji') as HTMLButtonElement;
    fireEvent.change(document.getElementById('feedback-text')!, { target: { value: '   ' } });
    expect(send.disabled).toBe(true);
    fireEvent.change(document.getElementById('feedback-text')!, { target: { value: '  Radi odlično.  ' } });
    fireEvent.change(document.getElementById('feedback-email')!, { target: { value: '   ' } });
    fireEvent.click(send);
    await waitFor(() => expect(title()).toBe('Podešavanja'));
    expect(fake.callsOf('submit_feedback')[0].args).toEqual({ feedback: 'Radi odlično.', email: null });
    expect(alert).toHaveBeenCalledWith('Hvala vam na povratnim informacijama!');
  });

  it('keeps the typed feedback on failure; the back button clears it and the error', async () => {
    await open();
    fireEvent.click(screen.getByText('Pošaljite povratne informacije'));
    fake.fail('submit_feedback', 'nope');
    fireEvent.change(document.getElementById('feedback-text')!, { target: { value: 'Tekst' } });
    fireEvent.click(screen.getByText('Pošalji'));
    await waitFor(() => expect(errorLine()).toBe('Greška pri slanju povratnih informacija. Molimo pokušajte ponovo.'));
    expect((document.getElementById('feedback-text') as HTMLTextAreaElement).value).toBe('Tekst');
    fireEvent.click(document.querySelector('.back-button')!);
    expect(errorLine()).toBeNull();
    fireEvent.click(screen.getByText('Pošaljite povratne informacije'));
    expect((document.getElementById('feedback-text') as HTMLTextAreaElement).value).toBe('');
  });

  it('shows the installation report and mapped update errors', async () => {
    fake.reply('get_current_version_command', '1.0.1');
    await open();
    fireEvent.click(screen.getByText('O nama'));
    fake.reply('manual_update_check_and_install_command', 'Update to version 1.2.0 installed successfully');
    fireEvent.click(screen.getByText('Proveri ažuriranja'));
    await waitFor(() => expect(document.querySelector('.update-status')?.textContent).toBe('Ažuriranje na verziju 1.2.0 je instalirano.'));

    fake.fail('manual_update_check_and_install_command', 'Timeout error: Update check timed out');
    fireEvent.click(screen.getByText('Proveri ažuriranja'));
    await waitFor(() =>
      expect(document.querySelector('.update-info .update-error')?.textContent).toBe(
        'Vreme za ažuriranje je isteklo. Proverite internetsku vezu.',
      ),
    );
    expect(document.querySelector('.update-status')).toBeNull();
  });

  it('signs out and returns to the signed-out panel; a failed sign-out changes nothing', async () => {
    signedIn();
    await open();
    fake.fail('auth_signout', 'Failed to clear user session: busy');
    fireEvent.click(screen.getByText('Odjavite se'));
    await act(async () => {});
    expect(screen.getByText('Odjavite se')).toBeTruthy();
    fake.reply('auth_signout', 'Signed out successfully');
    fireEvent.click(screen.getByText('Odjavite se'));
    await waitFor(() => expect(screen.queryByText('Odjavite se')).toBeNull());
    expect(document.querySelector('.auth-button.primary')!.textContent).toBe('Prijavite se');
  });
});

describe('SettingsWindow close and drag', () => {
  it.each([
    ['hides, then tells the overlay', null, ['hide_settings_window', 'emit_settings_window_closed']],
    ['stops when hiding fails', 'Settings window not found', ['hide_settings_window']],
  ])('%s', async (_n, failure, calls) => {
    await open();
    if (failure) fake.fail('hide_settings_window', failure);
    fake.calls = [];
    fireEvent.click(document.querySelector('.settings-close-button')!);
    await act(async () => {});
    expect(fake.names().filter((n) => n.includes('settings_window'))).toEqual(calls);
  });

  it('drags by the top bar but never from the back or close button', async () => {
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => {
      cb(0);
      return 1;
    });
    await open();
    fireEvent.click(screen.getByText('O nama'));
    fake.calls = [];
    fireEvent.mouseDown(document.querySelector('.back-button svg')!, { clientX: 20, clientY: 20 });
    fireEvent.mouseMove(document, { screenX: 400, screenY: 400 });
    fireEvent.mouseUp(document);
    fireEvent.mouseDown(document.querySelector('.settings-close-button')!, { clientX: 560, clientY: 20 });
    fireEvent.mouseMove(document, { screenX: 400, screenY: 400 });
    fireEvent.mouseUp(document);
    expect(fake.callsOf('plugin:window|set_position')).toEqual([]);
    fireEvent.mouseDown(document.querySelector('.settings-topbar-title')!, { clientX: 300, clientY: 20 });
    fireEvent.mouseMove(document, { screenX: 800, screenY: 300 });
    await act(async () => {});
    expect(fake.callsOf('plugin:window|set_position')).toHaveLength(1);
  });
});

describe('SettingsWindow with a profile of unexpected types', () => {
  const GOOD = {
    profile: { first_name: 'Ana', email: 'ana@example.org' },
    usage_stats: { total_recording_minutes: 12.5, total_time_saved_minutes: 40, total_transcriptions: 7, total_summarizations: 3 },
  };
  const STATS = ['total_recording_minutes', 'total_time_saved_minutes', 'total_transcriptions', 'total_summarizations'];
  const greeting = () => document.querySelector('.profile-header h4')!.textContent;
  const stat = (name: string) => document.querySelectorAll('.stat-value')[STATS.indexOf(name)].textContent;
  // Each odd value is named in the log as "path: type".
  const oddLogLines = (path: string) =>
    vi.mocked(console.error).mock.calls.filter((args) => args.map(String).join(' ').includes(`${path}:`)).length;

  // [path of the odd value, the value, what the view shows for that field, logged as odd]
  it.each<[string, unknown, string, boolean]>([
    ['usage_stats.total_recording_minutes', '1.5', '1.5 minuta', false],
    ['usage_stats.total_recording_minutes', ' 2 ', '2.0 minuta', false],
    ['usage_stats.total_recording_minutes', '1E+1', '10.0 minuta', false],
    ['usage_stats.total_recording_minutes', { value: 1.5 }, '0 minuta', true],
    ['usage_stats.total_recording_minutes', [1.5], '0 minuta', true],
    ['usage_stats.total_recording_minutes', null, '0 minuta', false],
    ['usage_stats.total_recording_minutes', 'Infinity', '0 minuta', true],
    ['usage_stats.total_time_saved_minutes', '40.25', '40.3 minuta', false],
    ['usage_stats.total_time_saved_minutes', true, '0 minuta', true],
    ['usage_stats.total_time_saved_minutes', '', '0 minuta', true],
    ['usage_stats.total_transcriptions', '7', '7', false],
    ['usage_stats.total_transcriptions', { count: 7 }, '0', true],
    ['usage_stats.total_transcriptions', [], '0', true],
    ['usage_stats.total_transcriptions', null, '0', false],
    ['usage_stats.total_summarizations', '3', '3', false],
    ['usage_stats.total_summarizations', 'tri', '0', true],
    ['usage_stats.total_summarizations', [3], '0', true],
    ['profile.first_name', { text: 'Ana' }, 'Dobrodošli, ana@example.org', true],
    ['profile.first_name', ['Ana'], 'Dobrodošli, ana@example.org', true],
    ['profile.first_name', 42, 'Dobrodošli, ana@example.org', true],
    ['profile.first_name', null, 'Dobrodošli, ana@example.org', false],
    ['profile.email', { address: 'ana@example.org' }, 'Dobrodošli, Ana', true],
  ])('%s as %j renders, showing %j', async (path, value, shown, logged) => {
    const [record, field] = path.split('.') as ['profile' | 'usage_stats', string];
    signedIn({ ...GOOD, [record]: { ...GOOD[record], [field]: value } });
    await open();
    expect(switchBox().checked).toBe(true);
    expect(screen.getByText('Odjavite se')).toBeTruthy();
    expect(record === 'profile' ? greeting() : stat(field)).toBe(shown);
    expect(oddLogLines(path)).toBe(logged ? 1 : 0);
  });

  // Whole records of the wrong type: the account shows as empty, and the controls stay.
  it.each<[string, unknown, string[]]>([
    ['a text for the profile', { ...GOOD, profile: 'Ana' }, ['profile']],
    ['an array for the statistics', { ...GOOD, usage_stats: [12.5, 40, 7, 3] }, ['usage_stats']],
    ['both null', { profile: null, usage_stats: null }, []],
    ['an array for the whole answer', [GOOD.profile, GOOD.usage_stats], ['answer']],
    ['a number for the whole answer', 7, ['answer']],
  ])('%s renders the account as empty', async (_n, answer, logged) => {
    signedIn(answer);
    await open();
    expect(screen.getByText('Odjavite se')).toBeTruthy();
    const fields = typeof answer === 'object' && answer !== null && !Array.isArray(answer) ? (answer as Record<string, unknown>) : {};
    expect(greeting()).toBe(fields.profile === GOOD.profile ? 'Dobrodošli, Ana' : 'Dobrodošli, ');
    const statsKept = fields.usage_stats === GOOD.usage_stats;
    expect([...document.querySelectorAll('.stat-value')].map((e) => e.textContent)).toEqual(
      statsKept ? ['12.5 minuta', '40.0 minuta', '7', '3'] : ['0 minuta', '0 minuta', '0', '0'],
    );
    for (const path of logged) expect(oddLogLines(path)).toBe(1);
  });

  it('logs an odd field once however often the view renders, and keeps the e-mail out of the log', async () => {
    signedIn({ ...GOOD, profile: { first_name: { text: 'Ana' }, email: 'ana@example.org' } });
    await open();
    fireEvent.click(switchBox());
    fireEvent.click(screen.getByText('O nama'));
    fireEvent.click(document.querySelector('.back-button')!);
    await act(async () => {});
    expect(greeting()).toBe('Dobrodošli, ana@example.org');
    expect(oddLogLines('profile.first_name')).toBe(1);
    expect(vi.mocked(console.error).mock.calls.flat().map(String).join(' ')).not.toContain('ana@example.org');
  });

  it.each<[string, unknown, string, string]>([
    ['a version of another type', { available: true, latest_version: { name: '1.2.0' } }, 'Dostupno je ažuriranje na verziju ', 'update.latest_version'],
    ['a version as a number', { available: true, latest_version: 2 }, 'Dostupno je ažuriranje na verziju ', 'update.latest_version'],
    ['an availability as text', { available: 'true', latest_version: '1.2.0' }, 'Imate najnoviju verziju', 'update.available'],
    ['an array for the answer', [{ available: true }], 'Imate najnoviju verziju', 'update'],
    ['a number for the answer', 1, 'Imate najnoviju verziju', 'update'],
  ])('an update check answering %s shows the about page', async (_n, answer, shown, logged) => {
    fake.reply('get_current_version_command', '1.0.1').reply('manual_update_check_and_install_command', answer);
    await open();
    fireEvent.click(screen.getByText('O nama'));
    fireEvent.click(screen.getByText('Proveri ažuriranja'));
    await waitFor(() => expect(document.querySelector('.update-status')?.textContent).toBe(shown));
    expect(document.querySelector('.version')!.textContent).toBe('Verzija 1.0.1');
    expect(oddLogLines(logged)).toBe(1);
  });
});
