/**
 * Why a capture stopped delivering a recording: its track ended (the device or the audio server
 * went away), its source was muted (or gives digital silence), the recorder reported an error, or
 * no audio came for a while (a suspended source or a vanished server ends nothing).
 */
export type CaptureLoss = 'ended' | 'muted' | 'error' | 'no-data';

/**
 * How often the recorder hands over what it has recorded. WebKitGTK's recorder cuts its MP4 into
 * fragments of a second whatever is asked, so handing over each second changes nothing in the
 * file; it shows that audio keeps coming, and keeps what the recorder holds at the stop small.
 */
export const RECORDER_SLICE_MS = 1000;

/**
 * How long the capture may hand over nothing before it counts as lost. Where the engine's audio
 * graph listens for silence, that tells sooner; this is the backstop. On a starved machine the
 * recorder falls seconds behind the capture (and catches up at the stop) without anything lost.
 */
export const NO_DATA_BOUND_MS = 8000;

interface Track {
  readonly muted: boolean;
  readonly readyState: string;
  addEventListener(type: 'ended' | 'mute', listener: () => void): void;
  removeEventListener(type: 'ended' | 'mute', listener: () => void): void;
}

export interface CaptureWatch {
  /** The recorder handed over `bytes` bytes (possibly none). */
  dataArrived(bytes: number): void;
  /** The recorder reported an error. */
  recorderFailed(): void;
  /** The recording ended on purpose; nothing is reported any more. */
  stop(): void;
}

/**
 * Watches one recording's capture from the moment the recorder starts. `lost` is called once,
 * with why and with the time (Date.now) up to which audio is known to have come: a loss found
 * by missing data dates back to the last audio, the others to the moment they were seen. A track
 * that is already muted or ended counts as lost at once.
 */
export function watchCapture(
  tracks: readonly Track[],
  lost: (why: CaptureLoss, at: number) => void,
  options: {
    noDataBoundMs?: number;
    /** Listens for digital silence; calls `heard` with when it began; answers how to stop. */
    listenForSilence?: (heard: (since: number) => void) => () => void;
  } = {},
): CaptureWatch {
  const noDataBoundMs = options.noDataBoundMs ?? NO_DATA_BOUND_MS;
  let watching = true;
  let lastAudio = Date.now();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopListening: () => void = () => undefined;

  const detach = () => {
    watching = false;
    clearTimeout(timer);
    stopListening();
    for (const track of tracks) {
      track.removeEventListener('ended', onEnded);
      track.removeEventListener('mute', onMute);
    }
  };
  const report = (why: CaptureLoss, at = Date.now()) => {
    if (!watching) return;
    detach();
    lost(why, at);
  };
  const onEnded = () => report('ended');
  const onMute = () => report('muted');
  const armTimer = () => {
    clearTimeout(timer);
    timer = setTimeout(() => report('no-data', lastAudio), noDataBoundMs);
  };

  for (const track of tracks) {
    track.addEventListener('ended', onEnded);
    track.addEventListener('mute', onMute);
  }
  armTimer();
  if (options.listenForSilence) stopListening = options.listenForSilence((since) => report('muted', since));
  const already = tracks.find((t) => t.readyState === 'ended' || t.muted);
  if (already) report(already.readyState === 'ended' ? 'ended' : 'muted');

  return {
    dataArrived(bytes: number) {
      if (!watching || bytes === 0) return;
      lastAudio = Date.now();
      armTimer();
    },
    recorderFailed: () => report('error'),
    stop: detach,
  };
}

/** "m:ss" of a recording's length, as the overlay's timer shows it. */
export function recordedLength(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}
