import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { fake } from '../test/fakeBridge';
import { MicrophoneOverlay } from './MicrophoneOverlay';

const menus = () => fake.callsOf('plugin:menu|new').map((c) => (c.args.items as { checked: boolean }[])[0].checked);

async function mounted(enabled: boolean | 'fail' = true) {
  if (enabled === 'fail') fake.fail('get_overlay_enabled_state', 'state lock poisoned');
  else fake.reply('get_overlay_enabled_state', enabled);
  const view = render(<MicrophoneOverlay />);
  await waitFor(() => expect(fake.names()).toContain('get_overlay_enabled_state'));
  await act(async () => {});
  return view;
}

describe('MicrophoneOverlay mount', () => {
  it('hides the status window, places itself, builds the menu, listens, then reads the auto-show state', async () => {
    await mounted(true);
    expect(fake.names()).toEqual([
      'hide_recording_status_window',
      'position_window_at_bottom',
      'plugin:menu|new',
      'plugin:menu|new',
      'plugin:event|listen',
      'plugin:event|listen',
      'plugin:event|listen',
      'get_overlay_enabled_state',
      'plugin:menu|new',
    ]);
    expect(fake.callsOf('plugin:event|listen').map((c) => c.args.event)).toEqual([
      'overlay-toggle',
      'help-window-closed',
      'settings-window-closed',
    ]);
    expect(fake.callsOf('plugin:menu|new')[0].args.items).toEqual([
      { id: 'context_show_microphone', text: 'Prikaži Mikrofon', kind: 'check', checked: true },
      { id: 'settings', text: 'Podešavanja', kind: 'normal', checked: false },
      { id: 'about', text: 'O Nama', kind: 'normal', checked: false },
    ]);
  });

  it('rebuilds the menu unticked when auto-show is off, and ticked when the state cannot be read', async () => {
    await mounted(false);
    await waitFor(() => expect(menus().slice(-2)).toEqual([false, false]));
    fake.reset();
    document.body.innerHTML = '';
    await mounted('fail');
    expect(menus()).toEqual([true, true, true]);
  });

  it('skips the rest of the mount when a listener is refused', async () => {
    fake.fail('plugin:event|listen', 'Command plugin:event|listen not allowed by ACL');
    render(<MicrophoneOverlay />);
    await waitFor(() => expect(fake.names()).toContain('plugin:event|listen'));
    await act(async () => {});
    expect(fake.names()).not.toContain('get_overlay_enabled_state');
    expect(fake.callsOf('plugin:event|listen')).toHaveLength(1);
  });

  it('loaded again after its process ended, leaves the status window and its own place as they are', async () => {
    window.history.replaceState(null, '', '/index.html?window=overlay&restarted=1');
    try {
      await mounted(true);
    } finally {
      window.history.replaceState(null, '', '/');
    }
    expect(fake.names()).not.toContain('hide_recording_status_window');
    expect(fake.names()).not.toContain('position_window_at_bottom');
    expect(fake.callsOf('plugin:event|listen')).toHaveLength(3);
  });

  it('goes on placing and listening when position and status-window calls fail', async () => {
    fake.fail('hide_recording_status_window', 'Window not found').fail('position_window_at_bottom', 'no monitor');
    await mounted(true);
    expect(fake.callsOf('plugin:event|listen')).toHaveLength(3);
  });
});

describe('MicrophoneOverlay events and buttons', () => {
  it('follows overlay-toggle: false hides its own window, true only ticks the menu', async () => {
    await mounted(true);
    fake.calls = [];
    await act(async () => fake.emit('overlay-toggle', false));
    await waitFor(() => expect(fake.names()).toContain('plugin:window|hide'));
    expect(menus()).toEqual([false]);
    fake.calls = [];
    await act(async () => fake.emit('overlay-toggle', true));
    await waitFor(() => expect(menus()).toEqual([true]));
    expect(fake.names()).not.toContain('plugin:window|hide');
  });

  it('opens and closes help, and help-window-closed lets the next click open it again', async () => {
    const { container } = await mounted(true);
    const help = container.querySelector('.help-button')!;
    fake.calls = [];
    const clickHelp = async () => {
      fireEvent.click(help);
      await act(async () => {});
    };
    await clickHelp();
    await clickHelp();
    await clickHelp();
    await act(async () => fake.emit('help-window-closed', null));
    await clickHelp();
    expect(fake.names()).toEqual(['show_help_window', 'hide_help_window', 'show_help_window', 'show_help_window']);
  });

  it('keeps trying to open help after a failed show', async () => {
    const { container } = await mounted(true);
    fake.calls = [];
    fake.fail('show_help_window', 'Help window not found');
    const help = container.querySelector('.help-button')!;
    fireEvent.click(help);
    await act(async () => {});
    fireEvent.click(help);
    await act(async () => {});
    expect(fake.names()).toEqual(['show_help_window', 'show_help_window']);
  });

  it('settings button toggles the settings window; the hide button hides only its own window', async () => {
    const { container } = await mounted(true);
    fake.calls = [];
    fireEvent.click(container.querySelector('.main-settings-button')!);
    fireEvent.click(container.querySelector('.close-button')!);
    await act(async () => {});
    expect(fake.names()).toEqual(['show_settings_window', 'plugin:window|hide']);
    expect(container.querySelector('.close-button')!.getAttribute('title')).toBe('Minimize to tray');
  });
});

describe('MicrophoneOverlay dragging', () => {
  it('moves in physical pixels, at most once per frame, and never from the hide button', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('devicePixelRatio', 2);
    const { container } = await mounted(true);
    // The button's warm-up asked for its frame at mount; only the drag's count here.
    frames.splice(0);
    const bar = container.querySelector('.topbar') as HTMLElement;
    bar.getBoundingClientRect = () => ({ left: 3, top: 3, right: 193, bottom: 33, width: 190, height: 30, x: 3, y: 3, toJSON: () => ({}) });
    fake.calls = [];

    fireEvent.mouseDown(container.querySelector('.close-button svg')!, { clientX: 180, clientY: 10 });
    fireEvent.mouseMove(document, { screenX: 500, screenY: 500 });
    expect(frames).toHaveLength(0);

    fireEvent.mouseDown(bar, { button: 2, clientX: 13, clientY: 8 });
    fireEvent.mouseMove(document, { screenX: 100, screenY: 200 });
    fireEvent.mouseMove(document, { screenX: 110, screenY: 205 });
    expect(frames).toHaveLength(1);
    frames.shift()!(0);
    fireEvent.mouseMove(document, { screenX: 120, screenY: 210 });
    frames.shift()!(16);
    fireEvent.mouseUp(document, { button: 2 });
    fireEvent.mouseMove(document, { screenX: 300, screenY: 300 });
    expect(frames).toHaveLength(0);
    await act(async () => {});
    expect(fake.callsOf('plugin:window|set_position').map((c) => c.args)).toEqual([
      { x: 200, y: 400 },
      { x: 220, y: 410 },
    ]);
  });
});

describe('MicrophoneOverlay busy-look warm-up', () => {
  it('paints the busy look once beneath the button after the first paint, then never again', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    const { container } = await mounted(true);
    const copies = () => container.querySelectorAll('.microphone-button.warm-up');
    const nextFrame = () => act(() => frames.shift()!(0));
    const shown: number[] = [];

    for (let frame = 0; frames.length > 0 && frame < 10; frame++) {
      shown.push(copies().length);
      nextFrame();
    }
    shown.push(copies().length);
    // Not in the overlay's own first paint; painted in one frame; gone, and no frame asked for after.
    expect(shown).toEqual([0, 0, 1, 1, 0]);
    expect(frames).toHaveLength(0);

    // While it was there: the busy look, out of reach; the button itself as always.
    frames.length = 0;
    cleanup();
    const again = await mounted(true);
    act(() => frames.shift()!(0));
    act(() => frames.shift()!(0));
    const copy = again.container.querySelector('.microphone-button.warm-up') as HTMLButtonElement;
    expect(copy.className).toBe('microphone-button processing warm-up');
    expect([copy.disabled, copy.getAttribute('aria-hidden'), copy.tabIndex]).toEqual([true, 'true', -1]);
    const button = again.container.querySelector('.microphone-button') as HTMLButtonElement;
    expect([button.className, button.disabled, button.title]).toEqual(['microphone-button', false, 'Započnite snimanje']);
  });
});
