import { getCurrentWindow, invoke } from '../bridge';
import type { ViewName } from './chooseView';
import type { WayOn } from './ViewBoundary';

/** Each view's log tag, also used for its render faults. */
export const VIEW_TAGS: Record<ViewName, string> = {
  overlay: '[MicrophoneOverlay]',
  settings: '[SettingsWindow]',
  help: '[HelpWindow]',
  'recording-status': '[RecordingStatusWindow]',
};

// Closing as the views themselves close: the overlay is told only once the window really hid.
const hideAndTell = (hide: string, tell?: string) => async () => {
  await invoke(hide);
  if (tell) await invoke(tell);
};

const CLOSE = 'Zatvori';

/**
 * What a window whose view failed to render still offers. Signing out drops the account records
 * the settings show, so the view gets a fresh start after it.
 */
export const VIEW_WAYS_ON: Record<ViewName, readonly WayOn[]> = {
  overlay: [{ label: CLOSE, run: () => getCurrentWindow().hide() }],
  settings: [
    { label: 'Odjavite se', run: () => invoke('auth_signout'), renewsView: true },
    { label: CLOSE, run: hideAndTell('hide_settings_window', 'emit_settings_window_closed') },
  ],
  help: [{ label: CLOSE, run: hideAndTell('hide_help_window', 'emit_help_window_closed') }],
  'recording-status': [{ label: CLOSE, run: hideAndTell('hide_recording_status_window') }],
};
