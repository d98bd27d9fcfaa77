import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { createMenu, getCurrentWindow, invoke, type AppWindow, type NativeMenu, type UnlistenFn } from '../bridge';
import { CloseIcon, GearIcon, HelpIcon } from '../components/icons';
import { useDictation } from '../dictation/useDictation';
import { listenAll } from '../window/listenAll';
import { pageRestarted } from '../window/pageRestarted';
import { useWindowDrag } from '../window/useWindowDrag';
import { MicrophoneButton } from './MicrophoneButton';
import { useBusyLookWarmUp } from './useBusyLookWarmUp';
import { viewMenuItems } from './viewMenu';

function takeOwnWindow(): AppWindow | null {
  try {
    const win = getCurrentWindow();
    console.log('🔴 [MicrophoneOverlay] Webview window reference obtained');
    return win;
  } catch (e) {
    console.error('🔴 [MicrophoneOverlay] Failed to get webview window:', e);
    return null;
  }
}

const logMoveError = (e: unknown) => console.error('Failed to move window:', e);

export function MicrophoneOverlay() {
  const [autoShow, setAutoShow] = useState(true);
  const [helpOpen, setHelpOpen] = useState(false);
  const [win, setWin] = useState<AppWindow | null>(null);
  const menuRef = useRef<NativeMenu | null>(null);
  const { phase, elapsedSeconds, toggleRecording } = useDictation();
  const warmingUp = useBusyLookWarmUp();

  const buildMenu = useCallback(async (showMicrophone: boolean) => {
    try {
      menuRef.current = await createMenu(viewMenuItems(showMicrophone));
    } catch (e) {
      console.error('Error creating context menu:', e);
    }
  }, []);

  useEffect(() => {
    console.log('🔴 [MicrophoneOverlay] Component mounted');
    const own = takeOwnWindow();
    setWin(own);
    let cancelled = false;
    const unlisteners: UnlistenFn[] = [];

    // Loaded again after its process ended: the status window may be telling of the dictation
    // lost with it, and the overlay stands where the user left it.
    const restarted = pageRestarted();
    if (!restarted) {
      invoke('hide_recording_status_window').catch((e) =>
        console.error('Failed to hide recording status window on mount:', e),
      );
    }

    const init = async () => {
      if (!restarted) {
        try {
          await invoke('position_window_at_bottom');
          console.log('Window positioned at bottom via backend');
        } catch (e) {
          console.error('Failed to position window at bottom:', e);
        }
      }
      await buildMenu(true);
      try {
        await listenAll(
          [
            {
              event: 'overlay-toggle',
              handler: ({ payload }) => {
                console.log('🔄 [MicrophoneOverlay] Overlay toggle event received:', payload);
                const enabled = payload === true;
                setAutoShow(enabled);
                if (!enabled) own?.hide().catch((e) => console.error('🔄 [MicrophoneOverlay] Error hiding window:', e));
              },
            },
            {
              event: 'help-window-closed',
              handler: () => {
                setHelpOpen(false);
                console.log('🔄 [MicrophoneOverlay] Help window closed, updating button state');
              },
            },
            {
              event: 'settings-window-closed',
              handler: () => console.log('🔄 [MicrophoneOverlay] Settings window closed'),
            },
          ],
          unlisteners,
          () => cancelled,
        );
      } catch (e) {
        console.error('🔴 [MicrophoneOverlay] Failed to initialize app:', e);
        return;
      }
      if (cancelled) return;
      try {
        const enabled = await invoke<boolean>('get_overlay_enabled_state');
        setAutoShow(enabled);
        await buildMenu(enabled);
      } catch (e) {
        console.error('Failed to query initial overlay state:', e);
        await buildMenu(true);
      }
    };
    void init();

    return () => {
      cancelled = true;
      unlisteners.forEach((unlisten) => unlisten());
    };
  }, [buildMenu]);

  useEffect(() => {
    console.log('🔄 [MicrophoneOverlay] Context menu updated with new overlay state:', autoShow);
    void buildMenu(autoShow);
  }, [autoShow, buildMenu]);

  const startDrag = useWindowDrag(win, { ignoreSelector: '.close-button', onMoveError: logMoveError });

  const hideWindow = () => {
    win?.hide().catch((e) => console.error('Failed to hide window:', e));
  };

  const toggleSettings = async (event: MouseEvent) => {
    event.preventDefault();
    try {
      console.log('Settings window toggled:', await invoke('show_settings_window'));
    } catch (e) {
      console.error('Failed to toggle settings window:', e);
    }
  };

  const toggleHelp = async () => {
    if (!helpOpen) {
      try {
        await invoke('show_help_window');
        setHelpOpen(true);
      } catch (e) {
        console.error('Failed to show help window:', e);
      }
    } else {
      try {
        await invoke('hide_help_window');
        setHelpOpen(false);
      } catch (e) {
        console.error('Failed to hide help window:', e);
      }
    }
  };

  return (
    <div className="window-card voice-to-text-window">
      <div className="title-bar topbar" onMouseDown={startDrag}>
        <span className="title-bar-title topbar-title">Velmora</span>
        <button type="button" className="icon-button faint close-button" title="Minimize to tray" onClick={hideWindow}>
          <CloseIcon size={16} />
        </button>
      </div>
      <div className="content-area">
        <div className="toolbar">
          <button type="button" className="icon-button control-button main-settings-button" title="Podešavanja" onClick={toggleSettings}>
            <GearIcon size={20} />
          </button>
          <span className="microphone-slot">
            <MicrophoneButton phase={phase} elapsedSeconds={elapsedSeconds} onClick={() => void toggleRecording()} />
            {warmingUp && <MicrophoneButton phase="processing" elapsedSeconds={0} onClick={() => {}} warmUp />}
          </span>
          <button type="button" className="icon-button control-button help-button" title="Help" onClick={() => void toggleHelp()}>
            <HelpIcon size={20} />
          </button>
        </div>
      </div>
    </div>
  );
}
