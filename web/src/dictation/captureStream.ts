import { readCurrentMicrophone } from '../microphone/currentMicrophone';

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
 * Opens the audio stream for a recording from the microphone the settings show as current. The
 * native side knows devices by its own ids, the page by others, so the two meet by name; only
 * when that microphone cannot be opened does the default input record, with a warning, since
 * it is then not the one the settings show.
 */
export async function openCaptureStream(): Promise<MediaStream> {
  const name = (await readCurrentMicrophone())?.name;
  if (!name) return defaultInput();

  let probe: MediaStream | undefined;
  let match: InputMatch;
  try {
    match = await findInput(name);
    if (!match.deviceId && match.labelsHidden) {
      // Opening the default input once grants access, after which the labels can be read.
      probe = await defaultInput();
      match = await findInput(name);
    }
  } catch (e) {
    console.warn('⚠️ Could not list audio inputs, using the default input:', e);
    return probe ?? defaultInput();
  }
  if (!match.deviceId) {
    console.warn(`⚠️ No audio input is named "${name}", using the default input`);
    return probe ?? defaultInput();
  }

  probe?.getTracks().forEach((t) => t.stop());
  try {
    return await navigator.mediaDevices.getUserMedia({
      audio: { deviceId: { exact: match.deviceId }, sampleRate: SAMPLE_RATE },
    });
  } catch (e) {
    console.warn(`⚠️ Microphone "${name}" cannot be opened, using the default input:`, e);
    return defaultInput();
  }
}
