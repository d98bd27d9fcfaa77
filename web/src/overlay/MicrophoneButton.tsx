import micImage from '../assets/microphone.png';
import type { DictationPhase } from '../dictation/useDictation';
import { formatElapsed } from './elapsedTime';

interface Props {
  phase: DictationPhase;
  elapsedSeconds: number;
  onClick: () => void;
  /** A copy painted beneath the button (see useBusyLookWarmUp): out of sight, reach and the accessibility tree. */
  warmUp?: boolean;
}

export function MicrophoneButton({ phase, elapsedSeconds, onClick, warmUp = false }: Props) {
  const recording = phase === 'starting' || phase === 'recording';
  // While the recorder hands over its data the button already looks busy and takes no clicks.
  const busy = phase === 'stopping' || phase === 'processing';
  const time = formatElapsed(elapsedSeconds);
  const classes = ['microphone-button'];
  if (recording) classes.push('recording');
  else if (busy) classes.push('processing');
  if (warmUp) classes.push('warm-up');
  const title = recording ? `Recording... ${time}` : busy ? 'Processing...' : 'Započnite snimanje';

  return (
    <button
      type="button"
      className={classes.join(' ')}
      title={title}
      disabled={busy}
      onClick={onClick}
      aria-hidden={warmUp || undefined}
      tabIndex={warmUp ? -1 : undefined}
    >
      {recording ? (
        <div className="recording-indicator">
          <div className="pulse" />
          <span className="time">{time}</span>
        </div>
      ) : (
        <img className="mic-icon" src={micImage} alt="Microphone" />
      )}
    </button>
  );
}
