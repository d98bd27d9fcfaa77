import { useCallback, useEffect, useReducer, useRef } from 'react';
import { invoke, type UnlistenFn } from '../bridge';
import { AlertIcon, CheckCircleIcon } from '../components/icons';
import { RecordReading } from '../records/recordReading';
import { listenAll, type Subscription } from '../window/listenAll';
import {
  HIDE_DELAY_MS,
  hideTimerFor,
  initialPanelState,
  readErrorDetails,
  readProgress,
  readUpdateInfo,
  reducePanel,
  stageTitle,
  supersedesPendingHide,
  type PanelAction,
  type PanelState,
} from './updatePanelState';

const TAG = '🔄 [UpdateProgress]';

/** Reads one event's payload, logging its values of an unexpected type once. */
function read<T>(reader: (payload: unknown, event: string, reading: RecordReading) => T, payload: unknown, event: string): T {
  const reading = new RecordReading();
  const value = reader(payload, event, reading);
  reading.logOdd(`${TAG} Event values of an unexpected type, shown as absent:`);
  return value;
}

export function UpdateProgress() {
  const [state, dispatch] = useReducer(reducePanel, initialPanelState);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const apply = useCallback((action: PanelAction) => {
    if (supersedesPendingHide(action)) {
      clearTimeout(hideTimer.current);
      hideTimer.current = undefined;
    }
    dispatch(action);
    const kind = hideTimerFor(action);
    if (kind) {
      hideTimer.current = setTimeout(() => {
        hideTimer.current = undefined;
        dispatch({ type: 'hide', kind });
      }, HIDE_DELAY_MS[kind]);
    }
  }, []);

  useEffect(() => {
    let cancelled = false;
    const unlisteners: UnlistenFn[] = [];

    const installAutomatically = async () => {
      console.log(`${TAG} Starting automatic update installation...`);
      try {
        await invoke('install_update_command');
        console.log(`${TAG} Update installation command sent successfully`);
      } catch (e) {
        console.error(`${TAG} Failed to install update:`, e);
        if (!cancelled) apply({ type: 'install-failed', error: String(e) });
      }
    };

    const subs: Subscription[] = [
      {
        event: 'update-progress',
        handler: ({ payload }) => {
          console.log(`${TAG} Progress event:`, payload);
          const p = read(readProgress, payload, 'update-progress');
          if (p.stage === 'Complete') console.log(`${TAG} Update completed, app will restart automatically`);
          apply({ type: 'update-progress', payload: p });
        },
      },
      {
        event: 'update-available',
        handler: ({ payload }) => {
          console.log(`${TAG} Update available:`, payload);
          apply({ type: 'update-available', payload: read(readUpdateInfo, payload, 'update-available') });
        },
      },
      {
        event: 'startup-update-available',
        handler: ({ payload }) => {
          console.log(`${TAG} Startup update available:`, payload);
          apply({ type: 'startup-update-available', payload: read(readUpdateInfo, payload, 'startup-update-available') });
          void installAutomatically();
        },
      },
      {
        event: 'startup-update-check-complete',
        handler: ({ payload }) => {
          console.log(`${TAG} Startup update check complete:`, payload);
          apply({ type: 'startup-update-check-complete' });
        },
      },
      {
        event: 'no-update-available',
        handler: ({ payload }) => {
          console.log(`${TAG} No update available:`, payload);
          apply({ type: 'no-update-available', payload: read(readUpdateInfo, payload, 'no-update-available') });
        },
      },
      {
        event: 'update-error',
        handler: ({ payload }) => {
          console.error(`${TAG} Update error:`, payload);
          apply({ type: 'update-error', payload: read(readErrorDetails, payload, 'update-error') });
        },
      },
      { event: 'update-startup-timeout', handler: ({ payload }) => console.warn(`${TAG} Startup timeout:`, payload) },
      { event: 'update-startup-failure', handler: ({ payload }) => console.warn(`${TAG} Startup failure:`, payload) },
    ];

    listenAll(subs, unlisteners, () => cancelled).catch((e) =>
      console.error(`${TAG} Failed to setup event listeners:`, e),
    );
    return () => {
      cancelled = true;
      unlisteners.forEach((u) => u());
      clearTimeout(hideTimer.current);
    };
  }, [apply]);

  if (!state.visible) return null;
  return <UpdateCard state={state} />;
}

function UpdateCard({ state }: { state: PanelState }) {
  const { stage, errorText, errorDetails, progress, message, updateInfo, autoInstall } = state;
  const complete = stage === 'Complete';
  const width = Math.min(100, Math.max(0, progress));
  const footer = complete
    ? 'Aplikacija će se automatski restartovati.'
    : autoInstall && stage !== 'Error'
      ? 'Ažuriranje se automatski instalira...'
      : null;

  return (
    <div className="update-overlay">
      <div className="update-progress-container">
        <div className="update-header">
          <div className="update-icon">
            {errorText ? (
              <AlertIcon size={32} />
            ) : complete ? (
              <CheckCircleIcon size={32} />
            ) : (
              <div className="update-spinner">
                <div className="spinner-ring" />
              </div>
            )}
          </div>
          <h3 className="update-title">{stageTitle(stage)}</h3>
        </div>
        <div className="update-content">
          {errorText ? (
            <div className="update-error">
              <p className="error-message">{errorText}</p>
              <p className="error-description">Aplikacija će nastaviti sa trenutnom verzijom.</p>
              {errorDetails && (
                <div className="error-details">
                  <small>
                    Tip greške: {errorDetails.category || 'nepoznato'}
                    {errorDetails.recoverable === true && ' • Može se ponoviti'}
                  </small>
                </div>
              )}
            </div>
          ) : (
            <>
              <div className="progress-bar-container">
                <div className="progress-bar">
                  <div
                    className="progress-fill"
                    style={{ width: `${width}%`, backgroundColor: complete ? '#28a745' : '#007bff' }}
                  />
                </div>
                <span className="progress-text">{Math.round(progress)}%</span>
              </div>
              {message && <p className="update-message">{message}</p>}
              {updateInfo?.latest_version && (
                <div className="version-info">
                  <p>
                    Ažuriranje na verziju <strong>{updateInfo.latest_version}</strong>
                  </p>
                </div>
              )}
            </>
          )}
        </div>
        {footer && (
          <div className="update-footer">
            <p className="completion-message">{footer}</p>
          </div>
        )}
      </div>
    </div>
  );
}
