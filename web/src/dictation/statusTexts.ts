export const STATUS_RECORDING = 'Snimanje u toku...';
export const STATUS_PROCESSING = 'Obrada...';
export const STATUS_DONE = 'Gotovo!';
export const STATUS_NOT_RECOGNISED = 'Tekst nije prepoznat';
export const STATUS_ERROR = 'Došlo je do greške';

/** The native side refuses larger uploads; checked here so nothing huge crosses the bridge. */
export const MAX_AUDIO_BYTES = 26_214_400;

/**
 * The capture stopped delivering audio after `length` ("m:ss") of recording: the recording ends
 * there. Short enough for the status window's one line.
 */
export const statusCutOff = (length: string) => `Prekinuto u ${length}`;

/** The microphone could not be opened (no device, or the audio server is gone): nothing records. */
export const STATUS_NO_MICROPHONE = 'Mikrofon nije dostupan';
