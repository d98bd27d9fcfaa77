// The built page in Debian's chromium, with a fake native side injected before its scripts.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { serveDist, type StaticServer } from './staticServer';

// The overlay's button; for a few frames at start a hidden copy of it paints its busy look beneath it.
const MICROPHONE_BUTTON = '.microphone-button:not(.warm-up)';

declare global {
  interface Window {
    __calls: { id: number; cmd: string; args: Record<string, unknown> }[];
    __cspViolations: string[];
    __gumConstraints: MediaStreamConstraints[];
  }
}

const WEB = fileURLToPath(new URL('../..', import.meta.url));
const DIST = join(WEB, 'dist');
const ARTIFACTS = join(WEB, 'test-artifacts');
const FAKE_NATIVE = readFileSync(fileURLToPath(new URL('./fakeNative.js', import.meta.url)), 'utf8');

const SIZES = {
  overlay: { width: 196, height: 106 },
  help: { width: 386, height: 256 },
  'recording-status': { width: 142, height: 53 },
  settings: { width: 586, height: 786 },
} as const;

type WindowName = keyof typeof SIZES;

interface Scenario {
  replies?: Record<string, unknown>;
  failures?: Record<string, string>;
  refuseListen?: boolean;
}

let server: StaticServer;
let context: BrowserContext;
let profileDir: string;

beforeAll(async () => {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error('dist/ is missing: run `npm run build` first');
  mkdirSync(ARTIFACTS, { recursive: true });
  server = await serveDist(DIST);
  profileDir = mkdtempSync(join(tmpdir(), 'velmora-chromium-'));
  context = await chromium.launchPersistentContext(profileDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream',
    ],
  });
});

afterAll(async () => {
  await context?.close();
  await server?.close();
  if (profileDir) rmSync(profileDir, { recursive: true, force: true });
});

async function openWindow(name: WindowName, scenario: Scenario = {}, colorScheme: 'light' | 'dark' = 'light') {
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.setViewportSize(SIZES[name]);
  await page.emulateMedia({ colorScheme });
  await page.addInitScript({ content: `window.__SCENARIO__ = ${JSON.stringify(scenario)};\n${FAKE_NATIVE}` });
  const query = name === 'overlay' ? '' : `?window=${name}`;
  await page.goto(`${server.origin}/index.html${query}`);
  return { page, errors };
}

const calls = (page: Page) => page.evaluate(() => window.__calls.map(({ cmd, args }) => ({ cmd, args })));
const commandNames = async (page: Page) => (await calls(page)).map((c) => c.cmd);

async function waitForCall(page: Page, cmd: string, count = 1) {
  await page.waitForFunction(
    ([c, n]) => window.__calls.filter((x) => x.cmd === c).length >= (n as number),
    [cmd, count] as const,
  );
}

async function shot(page: Page, name: string) {
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), omitBackground: true });
}

async function expectCleanPage(page: Page, errors: string[]) {
  expect(errors).toEqual([]);
  expect(await page.evaluate(() => window.__cspViolations)).toEqual([]);
}

const DICTATION: Scenario = {
  replies: {
    get_overlay_enabled_state: true,
    'get_setting:summarization_enabled': 'true',
    'get_setting:selected_microphone': '',
    transcribe_audio_unified: { text: 'Pacijent 😀 kašlje tri dana.' },
    summarize_text_unified: { anamneza: 'Kašalj  tri dana.', klinickiNalaz: '', predlogTerapije: 'Sirup 🍯 tri puta dnevno.' },
    get_focused_element_debug_info: 'Name: Notes',
    append_text_to_focused_element: 'Text inserted successfully',
  },
};

describe('overlay window', () => {
  it('fills its window exactly, suppresses the context menu and runs a whole dictation', async () => {
    const { page, errors } = await openWindow('overlay', DICTATION);
    await waitForCall(page, 'get_overlay_enabled_state');
    expect(await page.evaluate(() => document.body.className)).toBe('window-overlay');
    const card = await page.locator('.voice-to-text-window').boundingBox();
    expect(card).toEqual({ x: 2, y: 2, width: 192, height: 102 });
    const prevented = await page.evaluate(() => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.querySelector('.topbar')!.dispatchEvent(e);
      return e.defaultPrevented;
    });
    expect(prevented).toBe(true);
    await shot(page, 'overlay-idle');

    const mic = page.locator(MICROPHONE_BUTTON);
    await mic.click();
    await page.waitForSelector('.microphone-button.recording');
    await page.waitForFunction(() => document.querySelector('.microphone-button:not(.warm-up)')?.getAttribute('title') === 'Recording... 0:01');
    await shot(page, 'overlay-recording');
    await mic.click();
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'set_processing_state' && c.args.processing === false));

    const flow = (await calls(page)).filter((c) => !c.cmd.startsWith('plugin:'));
    const audio = flow.find((c) => c.cmd === 'transcribe_audio_unified')!.args.audioData as number[];
    // The engine's default recording: a WebM (EBML) file of real bytes.
    expect(audio.length).toBeGreaterThan(100);
    expect(audio.slice(0, 4)).toEqual([0x1a, 0x45, 0xdf, 0xa3]);
    expect(flow.find((c) => c.cmd === 'append_text_to_focused_element')!.args.text).toBe(
      'Anamneza: Kašalj tri dana. \n\nKlinički nalaz: Nije navedeno. \n\nPredlog terapije: Sirup tri puta dnevno.',
    );
    expect(flow.filter((c) => c.cmd === 'set_recording_status').map((c) => c.args.status)).toEqual([
      'Snimanje u toku...',
      'Obrada...',
      'Obrada...',
      'Gotovo!',
    ]);
    expect(await page.evaluate(() => window.__gumConstraints)).toEqual([{ audio: { sampleRate: 48000 } }]);
    // Two seconds later the status is cleared and its window hidden.
    await waitForCall(page, 'hide_recording_status_window', 2);
    const tail = (await calls(page)).filter((c) => !c.cmd.startsWith('plugin:')).slice(-2);
    expect(tail).toEqual([
      { cmd: 'set_recording_status', args: { status: '' } },
      { cmd: 'hide_recording_status_window', args: {} },
    ]);
    expect(await mic.getAttribute('class')).toBe('microphone-button');
    await expectCleanPage(page, errors);
    await page.close();
  });

  it('records from the microphone that the manager made current, as the settings show it', async () => {
    const probe = await context.newPage();
    await probe.goto(`${server.origin}/index.html?window=probe`);
    const inputs = await probe.evaluate(async () => {
      const s = await navigator.mediaDevices.getUserMedia({ audio: true });
      s.getTracks().forEach((t) => t.stop());
      return (await navigator.mediaDevices.enumerateDevices())
        .filter((d) => d.kind === 'audioinput' && d.deviceId !== 'default' && d.label !== '')
        .map((d) => ({ deviceId: d.deviceId, label: d.label }));
    });
    await probe.close();
    expect(inputs.length).toBeGreaterThan(0);
    const chosen = inputs[inputs.length - 1];

    const { page, errors } = await openWindow('overlay', {
      replies: {
        ...DICTATION.replies,
        is_smart_audio_system_initialized: true,
        get_current_smart_device: { id: 'alsa_input.desk', name: chosen.label, is_default: false, device_type: 'UsbHeadset', priority: 90 },
      },
    });
    await waitForCall(page, 'get_overlay_enabled_state');
    await page.locator(MICROPHONE_BUTTON).click();
    await page.waitForFunction(() => window.__gumConstraints.some((c) => typeof c.audio === 'object'));
    await page.waitForFunction(() => document.querySelector('.microphone-button:not(.warm-up)')?.getAttribute('title') === 'Recording... 0:01');
    const asked = await page.evaluate(() => window.__gumConstraints);
    expect(asked.at(-1)).toEqual({ audio: { deviceId: { exact: chosen.deviceId }, sampleRate: 48000 } });
    await page.locator(MICROPHONE_BUTTON).click();
    await waitForCall(page, 'transcribe_audio_unified');
    await expectCleanPage(page, errors);
    await page.close();
  });

  it('shows the update panel over the overlay', async () => {
    const { page, errors } = await openWindow('overlay', DICTATION, 'dark');
    await waitForCall(page, 'plugin:event|listen', 11);
    await page.evaluate(() => {
      window.__VELMORA__!.event('update-available', { available: true, current_version: '1.0.1', latest_version: '1.1.0' });
      window.__VELMORA__!.event('update-progress', { stage: 'Downloading', progress: 40, message: 'Downloaded 4096 bytes' });
    });
    await page.waitForSelector('.update-overlay');
    expect(await page.locator('.update-title').textContent()).toBe('Preuzimanje ažuriranja...');
    expect(await page.locator('.progress-text').textContent()).toBe('40%');
    await shot(page, 'overlay-update-panel-dark');
    await expectCleanPage(page, errors);
    await page.close();
  });
});

describe('settings window', () => {
  const SETTINGS: Scenario = {
    replies: {
      get_current_version_command: '1.0.1',
      is_user_authenticated: false,
      'get_setting:summarization_enabled': 'true',
      is_smart_audio_system_initialized: true,
      get_current_smart_device: { id: 'usb', name: 'USB Headset Microphone', is_default: false, device_type: 'UsbHeadset', priority: 90 },
      get_smart_available_devices: [
        { id: 'usb', name: 'USB Headset Microphone', is_default: false, device_type: 'UsbHeadset', priority: 90 },
        { id: 'builtin', name: 'Microphone Array (Realtek Audio)', is_default: true, device_type: 'BuiltinArray', priority: 40 },
      ],
      is_smart_auto_selection_active: false,
      get_smart_user_override_status: { id: 'usb', name: 'USB Headset Microphone', is_default: false },
      auth_signin: 'Signed in successfully',
      get_user_profile: {
        profile: { first_name: 'Ana', email: 'ana@example.org' },
        usage_stats: { total_recording_minutes: 42.25, total_time_saved_minutes: 120, total_transcriptions: 17, total_summarizations: 9 },
      },
      submit_feedback: 'Feedback submitted successfully',
      manual_update_check_and_install_command: 'No updates available',
    },
  };

  it('signs in, switches summarisation, sends feedback and checks for updates', async () => {
    const { page, errors } = await openWindow('settings', SETTINGS);
    await page.waitForSelector('#microphone-select');
    expect(await page.locator('#microphone-select').inputValue()).toBe('usb');
    await shot(page, 'settings-main-signed-out');

    await page.getByRole('button', { name: 'Prijavite se' }).click();
    await page.fill('#login-email', 'ana@example.org');
    await page.fill('#login-password', 'lozinka');
    await shot(page, 'settings-login');
    await page.locator('.submit-button').click();
    await page.waitForSelector('.profile-header h4');
    expect(await page.locator('.profile-header h4').textContent()).toBe('Dobrodošli, Ana');
    expect(await page.locator('.stat-value').allTextContents()).toEqual(['42.3 minuta', '120.0 minuta', '17', '9']);
    await page.waitForSelector('#microphone-select');
    await shot(page, 'settings-main-signed-in');

    await page.locator('.switch-label').click();
    await waitForCall(page, 'save_setting');
    expect(await page.locator('#summarization-switch').isChecked()).toBe(false);

    await page.getByRole('button', { name: 'Pošaljite povratne informacije' }).click();
    await page.fill('#feedback-text', '  Odlično radi.  ');
    await shot(page, 'settings-feedback');
    const dialog = page.waitForEvent('dialog').then(async (d) => {
      const text = d.message();
      await d.accept();
      return text;
    });
    await page.getByRole('button', { name: 'Pošalji' }).click();
    expect(await dialog).toBe('Hvala vam na povratnim informacijama!');
    await page.waitForFunction(() => document.querySelector('.settings-topbar-title')?.textContent === 'Podešavanja');

    await page.getByRole('button', { name: 'O nama' }).click();
    await page.getByRole('button', { name: 'Proveri ažuriranja' }).click();
    await page.waitForSelector('.update-current');
    expect(await page.locator('.last-checked').textContent()).toBe('Poslednja provjera: upravo sada');
    await shot(page, 'settings-about');

    const account = (await calls(page)).filter((c) => c.cmd.startsWith('auth_') || c.cmd === 'save_setting' || c.cmd === 'submit_feedback');
    expect(account).toEqual([
      { cmd: 'auth_signin', args: { email: 'ana@example.org', password: 'lozinka' } },
      { cmd: 'save_setting', args: { key: 'summarization_enabled', value: 'false' } },
      { cmd: 'submit_feedback', args: { feedback: 'Odlično radi.', email: null } },
    ]);
    await expectCleanPage(page, errors);
    await page.close();
  });

  it('turns dark with the system and keeps the right-click menu away from text fields', async () => {
    const { page, errors } = await openWindow('settings', SETTINGS, 'dark');
    await page.waitForSelector('#microphone-select');
    const background = await page.locator('.settings-window').evaluate((e) => getComputedStyle(e).backgroundColor);
    expect(background).toBe('rgba(32, 32, 32, 0.95)');
    await page.getByRole('button', { name: 'Pošaljite povratne informacije' }).click();
    const prevented = await page.evaluate(() => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.getElementById('feedback-text')!.dispatchEvent(e);
      return e.defaultPrevented;
    });
    expect(prevented).toBe(true);
    await shot(page, 'settings-feedback-dark');
    await expectCleanPage(page, errors);
    await page.close();
  });
});

describe('help and recording-status windows', () => {
  it('help closes itself and never shows the update panel (listening is refused there)', async () => {
    const { page, errors } = await openWindow('help', { refuseListen: true });
    await waitForCall(page, 'plugin:event|listen');
    expect(await page.evaluate(() => document.body.className)).toBe('window-help');
    await shot(page, 'help');
    await page.locator('.help-close-button').click();
    await waitForCall(page, 'emit_help_window_closed');
    expect((await commandNames(page)).filter((c) => !c.startsWith('plugin:'))).toEqual(['hide_help_window', 'emit_help_window_closed']);
    expect(await page.locator('.update-overlay').count()).toBe(0);
    await expectCleanPage(page, errors);
    await page.close();
  });

  it('recording status follows the native text', async () => {
    const { page, errors } = await openWindow('recording-status', { refuseListen: true, replies: { get_recording_status: 'Obrada...' } });
    await page.waitForFunction(() => document.querySelector('.status-text')?.textContent === 'Obrada...');
    await shot(page, 'recording-status');
    await expectCleanPage(page, errors);
    await page.close();
  });
});
