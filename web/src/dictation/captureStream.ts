import { invoke } from '../bridge';

interface MicrophoneDevice {
  id: string;
  name: string;
}

/** The name of the microphone chosen in the settings, if any. */
async function chosenMicrophoneName(): Promise<string | undefined> {
  try {
    const selected = await invoke<string>('get_setting', { key: 'selected_microphone' });
    if (!selected) return undefined;
    const devices = await invoke<MicrophoneDevice[]>('get_available_microphones');
    return devices.find((d) => d.id === selected)?.name || undefined;
  } catch (e) {
    console.warn('⚠️ Could not read the selected microphone, using the default input:', e);
    return undefined;
  }
}

interface InputMatch {
  deviceId?: string;
  /** The engine shows no labels before the page has been granted the microphone once. */
  labelsHidden: boolean;
}

async function findInput(name: string): Promise<InputMatch> {
  const inputs = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'audioinput');
  return {
    deviceId: inputs.find((d) => d.label === name)?.deviceId || undefined,
    labelsHidden: inputs.every((d) => d.label === ''),
  };
}

/**
 * WebKitGTK's recorder needs the track's sample rate to be known; without a rate in the request
 * it records nothing. An ideal (not exact) rate never makes the request fail.
 */
const SAMPLE_RATE = 48000;

const defaultInput = () => navigator.mediaDevices.getUserMedia({ audio: { sampleRate: SAMPLE_RATE } });

/**
 * Opens the audio stream for a recording. The native side knows devices by its own ids, the
 * page by others, so the two meet by name; without a match the default input records.
 */
export async function openCaptureStream(): Promise<MediaStream> {
  const name = await chosenMicrophoneName();
  if (!name) return defaultInput();

  let probe: MediaStream | undefined;
  let match: InputMatch = { labelsHidden: false };
  try {
    match = await findInput(name);
    if (!match.deviceId && match.labelsHidden) {
      // Opening the default input once grants access, after which the labels can be read.
      probe = await defaultInput();
      match = await findInput(name);
    }
  } catch (e) {
    console.warn('⚠️ Could not list audio inputs, using the default input:', e);
  }
  if (!match.deviceId) return probe ?? defaultInput();

  probe?.getTracks().forEach((t) => t.stop());
  try {
    return await navigator.mediaDevices.getUserMedia({
      audio: { deviceId: { exact: match.deviceId }, sampleRate: SAMPLE_RATE },
    });
  } catch (e) {
    console.warn('⚠️ Selected microphone unavailable, using the default input:', e);
    return defaultInput();
  }
}
