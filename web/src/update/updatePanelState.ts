// What the update panel shows, as a pure function of the update service's events.

import { isFields, type RecordReading } from '../records/recordReading';

export interface UpdateInfo {
  available?: boolean | null;
  current_version?: string | null;
  latest_version?: string | null;
}

export interface UpdateErrorDetails {
  category?: string | null;
  recoverable?: boolean | null;
  technical_error?: string | null;
  user_message?: string | null;
}

export interface ProgressPayload {
  stage: string | { Error: string };
  progress: number;
  message: string;
}

export interface PanelState {
  visible: boolean;
  progress: number;
  stage: string;
  message: string;
  errorText: string | null;
  errorDetails: UpdateErrorDetails | null;
  updateInfo: UpdateInfo | null;
  autoInstall: boolean;
}

export const initialPanelState: PanelState = {
  visible: false,
  progress: 0,
  stage: 'Checking',
  message: '',
  errorText: null,
  errorDetails: null,
  updateInfo: null,
  autoInstall: false,
};

// The events' payloads, read by the types the panel shows; `event` names the odd values.

export function readProgress(payload: unknown, event: string, reading: RecordReading): ProgressPayload {
  const p = reading.record(payload, event);
  const stage = p?.stage;
  return {
    stage:
      isFields(stage) && 'Error' in stage
        ? { Error: reading.text(stage.Error, `${event}.stage.Error`) ?? '' }
        : (reading.text(stage, `${event}.stage`) ?? ''),
    progress: reading.number(p?.progress, `${event}.progress`) ?? 0,
    message: reading.text(p?.message, `${event}.message`) ?? '',
  };
}

export function readUpdateInfo(payload: unknown, event: string, reading: RecordReading): UpdateInfo {
  const p = reading.record(payload, event);
  return {
    available: reading.flag(p?.available, `${event}.available`),
    current_version: reading.text(p?.current_version, `${event}.current_version`),
    latest_version: reading.text(p?.latest_version, `${event}.latest_version`),
  };
}

export function readErrorDetails(payload: unknown, event: string, reading: RecordReading): UpdateErrorDetails {
  const p = reading.record(payload, event);
  return {
    category: reading.text(p?.category, `${event}.category`),
    recoverable: reading.flag(p?.recoverable, `${event}.recoverable`),
    technical_error: reading.text(p?.technical_error, `${event}.technical_error`),
    user_message: reading.text(p?.user_message, `${event}.user_message`),
  };
}

/** The hide timers; each clears a slightly different set of values when it fires. */
export type HideKind = 'completion' | 'progress-error' | 'update-error' | 'install-failed';

export const HIDE_DELAY_MS: Record<HideKind, number> = {
  completion: 2000,
  'progress-error': 4000,
  'update-error': 6000,
  'install-failed': 6000,
};

export type PanelAction =
  | { type: 'update-progress'; payload: ProgressPayload }
  | { type: 'update-available'; payload: UpdateInfo }
  | { type: 'startup-update-available'; payload: UpdateInfo }
  | { type: 'startup-update-check-complete' }
  | { type: 'no-update-available'; payload: UpdateInfo }
  | { type: 'update-error'; payload: UpdateErrorDetails }
  | { type: 'install-failed'; error: string }
  | { type: 'hide'; kind: HideKind };

export function reducePanel(state: PanelState, action: PanelAction): PanelState {
  switch (action.type) {
    case 'update-progress': {
      const { stage, progress, message } = action.payload;
      if (typeof stage === 'object' && stage !== null) {
        return { ...state, progress, message, stage: 'Error', errorText: stage.Error, errorDetails: null, autoInstall: false, visible: true };
      }
      return { ...state, progress, message, stage, errorText: null, errorDetails: null, visible: true };
    }
    case 'update-available':
      return { ...state, updateInfo: action.payload, visible: true, stage: 'Downloading', message: 'Update found, starting download...', autoInstall: true };
    case 'startup-update-available':
      return { ...state, updateInfo: action.payload, visible: true, stage: 'Downloading', message: 'Update found on startup, downloading...', autoInstall: true };
    case 'startup-update-check-complete':
      return { ...state, visible: false, errorText: null, errorDetails: null, autoInstall: false };
    case 'no-update-available':
      return { ...state, updateInfo: action.payload };
    case 'update-error': {
      const p = action.payload;
      return { ...state, stage: 'Error', errorText: p.user_message || p.technical_error || '', errorDetails: p, autoInstall: false, visible: true };
    }
    case 'install-failed':
      return { ...state, errorText: action.error, stage: 'Error', autoInstall: false };
    case 'hide':
      switch (action.kind) {
        case 'completion':
        case 'progress-error':
          return { ...state, visible: false, errorText: null, autoInstall: false };
        case 'update-error':
          return { ...state, visible: false, errorText: null, errorDetails: null, autoInstall: false };
        case 'install-failed':
          return { ...state, visible: false, errorText: null, errorDetails: null };
      }
  }
}

/** The hide timer an action arms, if any. */
export function hideTimerFor(action: PanelAction): HideKind | null {
  switch (action.type) {
    case 'update-progress': {
      const stage = action.payload.stage;
      if (typeof stage === 'object' && stage !== null) return 'progress-error';
      return stage === 'Complete' ? 'completion' : null;
    }
    case 'update-error':
      return 'update-error';
    case 'install-failed':
      return 'install-failed';
    default:
      return null;
  }
}

/** Whether an action shows a newer state, so a hide timer armed earlier must not fire on it. */
export function supersedesPendingHide(action: PanelAction): boolean {
  return action.type !== 'no-update-available' && action.type !== 'hide';
}

const TITLES: Record<string, string> = {
  Checking: 'Provera ažuriranja...',
  Downloading: 'Preuzimanje ažuriranja...',
  Installing: 'Instaliranje ažuriranja...',
  Restarting: 'Restart aplikacije...',
  Complete: 'Ažuriranje završeno!',
  Error: 'Greška pri ažuriranju',
};

export function stageTitle(stage: string): string {
  return Object.hasOwn(TITLES, stage) ? TITLES[stage] : 'Ažuriranje u toku...';
}
