/**
 * What the recorder is asked for. The backend takes WebM/Opus; engines that cannot record it
 * (WebKitGTK records only MP4) are asked for Opus in MP4, which the program carries over into
 * WebM without encoding it again. Failing both, the engine's own default is recorded and the
 * program encodes it again.
 */
export const PREFERRED_RECORDING_TYPES = ['audio/webm;codecs=opus', 'audio/mp4;codecs=opus'] as const;

export function recorderOptions(isTypeSupported?: (type: string) => boolean): MediaRecorderOptions {
  const supported = (type: string) => {
    try {
      return isTypeSupported?.(type) === true;
    } catch {
      return false;
    }
  };
  const mimeType = PREFERRED_RECORDING_TYPES.find(supported);
  return mimeType ? { mimeType } : {};
}
