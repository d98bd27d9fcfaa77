import { HelpWindow } from '../help/HelpWindow';
import { MicrophoneOverlay } from '../overlay/MicrophoneOverlay';
import { RecordingStatusWindow } from '../recordingStatus/RecordingStatusWindow';
import { SettingsWindow } from '../settings/SettingsWindow';
import { UpdateProgress } from '../update/UpdateProgress';
import type { ViewName } from './chooseView';

const VIEWS: Record<ViewName, () => JSX.Element> = {
  help: HelpWindow,
  'recording-status': RecordingStatusWindow,
  settings: SettingsWindow,
  overlay: MicrophoneOverlay,
};

/** The chosen view, then the update panel that every window carries. */
export function App({ view }: { view: ViewName }) {
  const View = VIEWS[view];
  return (
    <>
      <View />
      <UpdateProgress />
    </>
  );
}
