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

async function summarise(transcript: string, cleanTranscript: string): Promise<string> {
  try {
    await invoke('set_recording_status', { status: STATUS_PROCESSING });
  } catch (e) {
    console.error('Failed to update recording status:', e);
  }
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

async function logTargetElement(): Promise<void> {
  try {
    const info = await invoke<string>('get_focused_element_debug_info');
    console.log('🔍 Target element debug info:', `${String(info).length} characters`);
  } catch (e) {
    console.warn('⚠️ Could not get debug info:', e);
  }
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

/** Transcribes, summarises, cleans and inserts one recording; answers the final status text. */
export async function transcribeAndInsert(audio: Blob): Promise<string> {
  if (audio.size > MAX_AUDIO_BYTES) {
    throw new Error(`Audio data too large: ${audio.size} bytes (max 25MB)`);
  }
  // The bridge writes the bytes as the JSON array of numbers the command takes.
  const bytes = new Uint8Array(await audio.arrayBuffer());
  timingMark('audio read');
  console.log(`📊 Audio data prepared: ${bytes.length} bytes`);

  const transcribing = invoke<{ text?: unknown } | null>('transcribe_audio_unified', { audioData: bytes });
  timingMark('audio posted');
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
  await logTargetElement();
  return (await insert(finalText, cleanTranscript)) ? STATUS_DONE : STATUS_ERROR;
}
