import { HelpWindow } from '../help/HelpWindow';
import { MicrophoneOverlay } from '../overlay/MicrophoneOverlay';
import { RecordingStatusWindow } from '../recordingStatus/RecordingStatusWindow';
import { SettingsWindow } from '../settings/SettingsWindow';
import { UpdateProgress } from '../update/UpdateProgress';
import type { ViewName } from './chooseView';
import { ViewBoundary } from './ViewBoundary';
import { VIEW_TAGS, VIEW_WAYS_ON } from './viewWaysOn';

const VIEWS: Record<ViewName, () => JSX.Element> = {
  help: HelpWindow,
  'recording-status': RecordingStatusWindow,
  settings: SettingsWindow,
  overlay: MicrophoneOverlay,
};

/** The chosen view, then the update panel that every window carries; a fault in one spares the other. */
export function App({ view }: { view: ViewName }) {
  const View = VIEWS[view];
  return (
    <>
      <ViewBoundary tag={VIEW_TAGS[view]} ways={VIEW_WAYS_ON[view]}>
        <View />
      </ViewBoundary>
      <ViewBoundary tag="[UpdateProgress]">
        <UpdateProgress />
      </ViewBoundary>
    </>
  );
}
