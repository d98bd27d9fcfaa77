import { invoke } from '../bridge';
import { formatNote, type NoteSections } from './noteTemplate';
import { sanitizeForInsertion, type JsonValue } from './sanitize';
import {
  MAX_AUDIO_BYTES,
  STATUS_DONE,
  STATUS_ERROR,
  STATUS_NOT_RECOGNISED,
  STATUS_PROCESSING,
} from './statusTexts';
import { timingMark } from './timingMark';

// Dictated text is clinical: console lines carry its length, never the text.

async function summarisationEnabled(): Promise<boolean> {
  try {
    return (await invoke('get_setting', { key: 'summarization_enabled' })) === 'true';
  } catch (e) {
    console.warn('⚠️ Failed to get summarization setting, defaulting to enabled:', e);
    return true;
  }
}

// The status call and the debug-info call below are posted without waiting for their answers:
// nothing depends on those, and the next call, posted right after, still reaches the native side
// after them.

async function summarise(transcript: string, cleanTranscript: string): Promise<string> {
  invoke('set_recording_status', { status: STATUS_PROCESSING }).catch((e: unknown) =>
    console.error('Failed to update recording status:', e),
  );
  try {
    const answer = await invoke<JsonValue>('summarize_text_unified', { request: { text: transcript } });
    const cleaned = sanitizeForInsertion(answer);
    if (cleaned === null || typeof cleaned !== 'object' || Array.isArray(cleaned)) {
      throw new Error('Summary answer is not a record');
    }
    const note = formatNote(cleaned as NoteSections);
    console.log('✅ Summarization completed:', `${note.length} characters`);
    return note;
  } catch (e) {
    console.error('❌ Error calling summarization:', e);
    console.error('📝 Falling back to transcription only due to summarization error...');
    return cleanTranscript;
  }
}

function logTargetElement(): void {
  invoke<string>('get_focused_element_debug_info').then(
    (info) => console.log('🔍 Target element debug info:', `${String(info).length} characters`),
    (e: unknown) => console.warn('⚠️ Could not get debug info:', e),
  );
}

/** Inserts the text; true when one of the two attempts landed. */
async function insert(finalText: string, cleanTranscript: string): Promise<boolean> {
  try {
    await invoke('append_text_to_focused_element', { text: finalText });
    console.log('✅ Text injected successfully');
    return true;
  } catch (e) {
    console.error('❌ Failed to inject text:', e);
  }
  try {
    await invoke('append_text_to_focused_element', { text: cleanTranscript });
    console.log('✅ Fallback text injected successfully');
    return true;
  } catch (e) {
    console.error('❌ Fallback text injection also failed:', e);
  }
  // Nothing dictated may be lost: leave it where the user can paste it.
  try {
    await invoke('copy_to_clipboard', { text: finalText });
    console.log('📋 Text copied to clipboard instead');
  } catch (e) {
    console.error('❌ Failed to copy text to clipboard:', e);
  }
  return false;
}

/** Starts reading a recording's bytes for the upload; a recording too large to send is refused unread. */
export function readRecording(audio: Blob): Promise<Uint8Array> {
  const bytes =
    audio.size > MAX_AUDIO_BYTES
      ? Promise.reject(new Error(`Audio data too large: ${audio.size} bytes (max 25MB)`))
      : audio.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  // Whoever awaits it sees a failure; processing that ends before then must not leave it unhandled.
  bytes.catch(() => undefined);
  return bytes;
}

/**
 * Transcribes, summarises, cleans and inserts one recording; answers the final status text.
 * `recordedMs` is how long the recording ran, which the program holds against what the
 * recording plays. `sent` runs as soon as the recording has been handed to the bridge.
 */
export async function transcribeAndInsert(
  recording: Promise<Uint8Array>,
  recordedMs: number,
  sent?: () => void,
): Promise<string> {
  const bytes = await recording;
  timingMark('audio read');
  console.log(`📊 Audio data prepared: ${bytes.length} bytes`);

  const transcribing = invoke<{ text?: unknown } | null>('transcribe_audio_unified', {
    audioData: bytes,
    recordedMs: Math.round(recordedMs),
  });
  timingMark('audio posted');
  sent?.();
  const answer = await transcribing;
  const transcript = answer !== null && typeof answer === 'object' && typeof answer.text === 'string' ? answer.text : '';
  const cleanTranscript = sanitizeForInsertion(transcript);
  if (cleanTranscript === '') {
    console.warn('⚠️ No text received from transcription');
    return STATUS_NOT_RECOGNISED;
  }

  let finalText = cleanTranscript;
  if (await summarisationEnabled()) {
    finalText = await summarise(transcript, cleanTranscript);
  } else {
    console.log('🚫 Summarization disabled, using transcription only');
  }
  logTargetElement();
  return (await insert(finalText, cleanTranscript)) ? STATUS_DONE : STATUS_ERROR;
}
