import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import { STATUS_RECORDING } from '../dictation/statusTexts';

const POLL_MS = 200;

export function RecordingStatusWindow() {
  const [text, setText] = useState(STATUS_RECORDING);
  const [visible, setVisible] = useState(false);

  useEffect(() => {
    console.log('🟢 [RecordingStatusWindow] Component mounted');
    const update = () => {
      const now = !document.hidden;
      setVisible(now);
      return now;
    };
    const onChange = () => console.log('🔄 [RecordingStatusWindow] Window visibility changed:', update());
    update();
    document.addEventListener('visibilitychange', onChange);
    return () => {
      document.removeEventListener('visibilitychange', onChange);
      console.log('🟢 [RecordingStatusWindow] Component unmounted');
    };
  }, []);

  // A new cycle with an immediate poll whenever the window shows or the text changes.
  useEffect(() => {
    if (!visible) {
      console.log('🔄 [RecordingStatusWindow] Window not visible, skipping polling');
      return;
    }
    console.log('🟢 [RecordingStatusWindow] Starting status polling');
    let active = true;
    const poll = async () => {
      try {
        const status = await invoke<string>('get_recording_status');
        if (active && typeof status === 'string' && status !== '' && status !== text) {
          console.log('🔄 [RecordingStatusWindow] Status updated:', status);
          setText(status);
        }
      } catch (e) {
        console.error('🔴 [RecordingStatusWindow] Failed to get recording status:', e);
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), POLL_MS);
    return () => {
      active = false;
      clearInterval(timer);
      console.log('🟢 [RecordingStatusWindow] Polling stopped');
    };
  }, [visible, text]);

  return (
    <div className="window-card recording-status-window">
      <div className="status-content">
        <span className="status-text">{text}</span>
      </div>
    </div>
  );
}
