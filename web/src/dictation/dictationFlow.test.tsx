import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { act, fireEvent, render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { DeviceSelector } from '../microphone/DeviceSelector';
import { MicrophoneOverlay } from '../overlay/MicrophoneOverlay';
import { fake, Refusal } from '../test/fakeBridge';
import { FakeAudioGraph, FakeRecorder, FakeStream, installAudioGraph, installMedia, type MediaFake } from '../test/fakeMedia';
import { flush, useFakeClock } from '../test/flush';

const NOTE = 'Anamneza: Kašalj tri dana. \n\nKlinički nalaz: Nije navedeno. \n\nPredlog terapije: Sirup.';
let media: MediaFake;

function script(settings: { summarization?: string | Refusal; microphone?: string } = {}) {
  fake
    .on('get_setting', ({ key }) => {
      if (key === 'selected_microphone') return settings.microphone ?? '';
      const s = settings.summarization ?? 'true';
      if (s instanceof Refusal) throw s;
      return s;
    })
    .reply('transcribe_audio_unified', { text: '  Pacijent 😀 kašlje\n' })
    .reply('summarize_text_unified', { anamneza: 'Kašalj  tri dana.', klinickiNalaz: '🤒', predlogTerapije: 'Sirup.' })
    .reply('get_focused_element_debug_info', 'Name: Notes')
    .reply('append_text_to_focused_element', 'Text inserted successfully');
}

const mic = () => document.querySelector('.microphone-button') as HTMLButtonElement;
const lastRecorder = () => FakeRecorder.instances[FakeRecorder.instances.length - 1];

async function mount() {
  render(<MicrophoneOverlay />);
  await flush();
  fake.calls = [];
}

async function click() {
  act(() => {
    fireEvent.click(mic());
  });
  await flush();
}

async function record() {
  await click();
  await flush(100);
}

async function stopAndDeliver() {
  await click();
  act(() => lastRecorder().finish());
  await flush();
}

const flowCalls = () =>
  fake.calls.filter((c) => !c.cmd.startsWith('plugin:')).map((c) => (Object.keys(c.args).length ? [c.cmd, c.args] : [c.cmd]));

// What the native side gets from the second click on, in a successful dictation with summarisation.
const STOP_TO_END = [
  ['set_recording_status', { status: 'Obrada...' }],
  ['set_recording_state', { recording: false }],
  ['set_processing_state', { processing: true }],
  ['transcribe_audio_unified', { audioData: [1, 2, 3], recordedMs: expect.any(Number) }],
  ['get_setting', { key: 'summarization_enabled' }],
  ['set_recording_status', { status: 'Obrada...' }],
  ['summarize_text_unified', { request: { text: '  Pacijent 😀 kašlje\n' } }],
  ['get_focused_element_debug_info'],
  ['append_text_to_focused_element', { text: NOTE }],
  ['set_recording_status', { status: 'Gotovo!' }],
  ['set_processing_state', { processing: false }],
];

beforeEach(() => {
  useFakeClock();
  media = installMedia();
});

describe('dictation', () => {
  it('runs the whole happy path in order and clears the status two seconds later', async () => {
    script();
    await mount();
    await record();
    expect(mic().className).toBe('microphone-button recording');
    await flush(61_000);
    expect(mic().title).toBe('Recording... 1:01');
    // The recorder hands over what it has each second: the pieces stand before its last data.
    expect(lastRecorder().timeslice).toBe(1000);
    await stopAndDeliver();
    expect(fake.callsOf('transcribe_audio_unified')[0].args).toEqual({
      audioData: [...Array<number>(61).fill(0), 1, 2, 3],
      recordedMs: 61_000,
    });

    expect(flowCalls()).toEqual([
      ['set_recording_state', { recording: true }],
      ['show_recording_status_window'],
      ['set_recording_status', { status: 'Snimanje u toku...' }],
      // The microphone the settings show; with the manager not running, none is listed.
      ['is_smart_audio_system_initialized'],
      ['get_available_microphones'],
      ['get_setting', { key: 'selected_microphone' }],
      ...STOP_TO_END.map((call) => (call[0] === 'transcribe_audio_unified' ? [call[0], expect.anything()] : call)),
    ]);
    expect(media.getUserMedia).toHaveBeenCalledWith({ audio: { sampleRate: 48000 } });
    expect(media.streams[0].tracks[0].stopped).toBe(true);
    expect(mic().className).toBe('microphone-button');
    expect(mic().disabled).toBe(false);

    fake.calls = [];
    await flush(1999);
    expect(fake.calls).toEqual([]);
    await flush(1);
    expect(flowCalls()).toEqual([['set_recording_status', { status: '' }], ['hide_recording_status_window']]);
  });

  it.each([
    ['summarisation off', 'false'],
    ['a setting other than exactly "true"', 'TRUE'],
  ])('inserts the cleaned transcript with %s', async (_name, setting) => {
    script({ summarization: setting });
    await mount();
    await record();
    await stopAndDeliver();
    expect(fake.callsOf('summarize_text_unified')).toEqual([]);
    expect(fake.callsOf('append_text_to_focused_element').map((c) => c.args.text)).toEqual(['Pacijent kašlje']);
    expect(fake.callsOf('set_recording_status').at(-1)!.args.status).toBe('Gotovo!');
  });

  it('summarises when the setting cannot be read', async () => {
    script({ summarization: new Refusal('Failed to read settings') });
    await mount();
    await record();
    await stopAndDeliver();
    expect(fake.callsOf('append_text_to_focused_element').map((c) => c.args.text)).toEqual([NOTE]);
  });

  it.each([
    ['rejected', () => fake.fail('summarize_text_unified', 'Summarization failed after 3 attempts. Last error: API error: 500')],
    ['answered with no record', () => fake.reply('summarize_text_unified', null)],
  ])('falls back to the cleaned transcript when summarisation is %s', async (_name, arrange) => {
    script();
    arrange();
    await mount();
    await record();
    await stopAndDeliver();
    expect(fake.callsOf('append_text_to_focused_element').map((c) => c.args.text)).toEqual(['Pacijent kašlje']);
    expect(fake.callsOf('set_recording_status').at(-1)!.args.status).toBe('Gotovo!');
  });

  it.each([
    ['rejected transcription', () => fake.fail('transcribe_audio_unified', 'Audio data is empty'), 'Došlo je do greške'],
    ['no text', () => fake.reply('transcribe_audio_unified', { text: '' }), 'Tekst nije prepoznat'],
    ['null answer', () => fake.reply('transcribe_audio_unified', null), 'Tekst nije prepoznat'],
    ['text that cleans to nothing', () => fake.reply('transcribe_audio_unified', { text: ' 😀\u200D \n' }), 'Tekst nije prepoznat'],
  ])('after a %s it inserts nothing and shows the right status', async (_name, arrange, status) => {
    script();
    arrange();
    await mount();
    await record();
    await stopAndDeliver();
    expect(fake.callsOf('append_text_to_focused_element')).toEqual([]);
    expect(fake.callsOf('summarize_text_unified')).toEqual([]);
    expect(flowCalls().slice(-2)).toEqual([
      ['set_recording_status', { status }],
      ['set_processing_state', { processing: false }],
    ]);
    expect(mic().disabled).toBe(false);
  });

  it('refuses oversized audio in the page, before anything is sent', async () => {
    script();
    FakeRecorder.nextData = [new Blob([new Uint8Array(26_214_401)])];
    await mount();
    await record();
    await stopAndDeliver();
    expect(fake.callsOf('transcribe_audio_unified')).toEqual([]);
    expect(fake.callsOf('set_recording_status').at(-1)!.args.status).toBe('Došlo je do greške');
  });

  it('sends only non-empty pieces, in order, as byte values', async () => {
    script();
    FakeRecorder.nextData = [new Blob([new Uint8Array([0, 255])]), new Blob([]), new Blob([new Uint8Array([7])])];
    await mount();
    await record();
    await stopAndDeliver();
    expect(fake.callsOf('transcribe_audio_unified')[0].args.audioData).toEqual([0, 255, 7]);
  });

  // A dictation sets "Obrada..." twice: at the stop (1) and before the summary (2).
  const processingStatus = (nth: number, answer: () => unknown) => {
    let seen = 0;
    fake.on('set_recording_status', ({ status }) => (status === 'Obrada...' && ++seen === nth ? answer() : null));
  };
  const never = () => new Promise(() => undefined);
  const refuse = () => Promise.reject(new Refusal('Failed to set status: lock poisoned'));
  it.each([
    ['the stop\'s status fails', () => processingStatus(1, refuse)],
    ['the stop\'s recording state fails', () => fake.on('set_recording_state', ({ recording }) => (recording ? null : refuse()))],
    ['the status before the summary is never answered', () => processingStatus(2, never)],
    ['the status before the summary fails', () => processingStatus(2, refuse)],
    ['the target element\'s description is never answered', () => fake.on('get_focused_element_debug_info', never)],
    ['the target element\'s description fails', () => fake.fail('get_focused_element_debug_info', 'No focused element')],
  ])('inserts the note with every call in order when %s', async (_name, arrange) => {
    script();
    arrange();
    await mount();
    await record();
    fake.calls = [];
    await stopAndDeliver();
    expect(flowCalls()).toEqual(STOP_TO_END);
  });

  it('retries a failed insertion once with the cleaned transcript', async () => {
    script();
    let attempts = 0;
    fake.on('append_text_to_focused_element', () => {
      if (attempts++ === 0) throw new Refusal('No focused text element available');
      return 'Text inserted successfully';
    });
    await mount();
    await record();
    await stopAndDeliver();
    expect(fake.callsOf('append_text_to_focused_element').map((c) => c.args.text)).toEqual([NOTE, 'Pacijent kašlje']);
    expect(fake.callsOf('copy_to_clipboard')).toEqual([]);
    expect(fake.callsOf('set_recording_status').at(-1)!.args.status).toBe('Gotovo!');
  });

  it('reports an insertion that failed twice and keeps the text on the clipboard', async () => {
    script();
    fake.fail('append_text_to_focused_element', 'No focused text element available');
    await mount();
    await record();
    await stopAndDeliver();
    expect(fake.callsOf('append_text_to_focused_element')).toHaveLength(2);
    expect(fake.callsOf('copy_to_clipboard').map((c) => c.args)).toEqual([{ text: NOTE }]);
    expect(fake.callsOf('set_recording_status').at(-1)!.args.status).toBe('Došlo je do greške');
  });

  it.each([
    ['the user', 'NotAllowedError'],
    ['the system', 'SecurityError'],
  ])('leaves everything idle when %s refuses the microphone', async (_who, error) => {
    script();
    media.getUserMedia.mockRejectedValueOnce(new DOMException('Permission denied', error));
    await mount();
    await record();
    expect(flowCalls().slice(-2)).toEqual([['set_recording_state', { recording: false }], ['hide_recording_status_window']]);
    expect(fake.callsOf('set_processing_state')).toEqual([]);
    expect(mic().className).toBe('microphone-button');
    expect(mic().title).toBe('Započnite snimanje');
  });

  it.each([
    ['no input device is there', 'NotFoundError'],
    ['the audio server is gone', 'NotReadableError'],
    ['the engine gave up opening it', 'AbortError'],
    ['no input meets the request', 'OverconstrainedError'],
  ])('tells the clinician at once when the microphone cannot be opened (%s), and the next dictation works', async (_name, error) => {
    script();
    media.getUserMedia.mockRejectedValueOnce(new DOMException('Could not open the device', error));
    await mount();
    await record();
    expect(flowCalls().slice(-2)).toEqual([
      ['set_recording_state', { recording: false }],
      ['set_recording_status', { status: 'Mikrofon nije dostupan' }],
    ]);
    expect(fake.callsOf('set_processing_state')).toEqual([]);
    expect(FakeRecorder.instances).toEqual([]);
    expect(mic().className).toBe('microphone-button');
    expect(mic().disabled).toBe(false);

    // Shown as long as a final status, then cleared and hidden.
    await flush(1900);
    expect(fake.callsOf('hide_recording_status_window')).toEqual([]);
    await flush(200);
    expect(flowCalls().slice(-2)).toEqual([['set_recording_status', { status: '' }], ['hide_recording_status_window']]);

    // The microphone is back.
    await record();
    await stopAndDeliver();
    expect(fake.callsOf('transcribe_audio_unified')).toHaveLength(1);
    expect(fake.callsOf('set_recording_status').at(-1)!.args.status).toBe('Gotovo!');
  });

  it('posts both stop calls at the click, stops the recorder, and processes only after both are answered', async () => {
    script();
    await mount();
    await record();
    fake.calls = [];
    const status = fake.hold('set_recording_status');
    const state = fake.hold('set_recording_state');
    await click();
    // Neither call waits for the other's answer, and the recorder's last data is on its way.
    expect(flowCalls()).toEqual([
      ['set_recording_status', { status: 'Obrada...' }],
      ['set_recording_state', { recording: false }],
    ]);
    expect(lastRecorder().state).toBe('inactive');
    act(() => lastRecorder().finish());
    await flush();
    expect(fake.callsOf('set_processing_state')).toEqual([]);

    status[0].resolve(null);
    await flush();
    expect(fake.callsOf('set_processing_state')).toEqual([]);
    state[0].resolve(null);
    await flush();
    expect(flowCalls().slice(0, 4)).toEqual([
      ['set_recording_status', { status: 'Obrada...' }],
      ['set_recording_state', { recording: false }],
      ['set_processing_state', { processing: true }],
      ['transcribe_audio_unified', { audioData: [1, 2, 3], recordedMs: expect.any(Number) }],
    ]);
  });

  it('loses nothing when the recorder hands over its data long after the stop calls', async () => {
    script();
    FakeRecorder.nextData = [new Blob([new Uint8Array([4, 5])]), new Blob([new Uint8Array([6])])];
    await mount();
    await record();
    await click();
    await flush(5000);
    expect(fake.callsOf('set_processing_state')).toEqual([]);
    expect(fake.callsOf('transcribe_audio_unified')).toEqual([]);
    act(() => lastRecorder().finish());
    await flush();
    expect(fake.callsOf('transcribe_audio_unified').map((c) => c.args.audioData)).toEqual([[4, 5, 6]]);
    expect(fake.callsOf('set_recording_status').at(-1)!.args.status).toBe('Gotovo!');
  });

  it('keeps the microphone until the recording is sent, then releases it', async () => {
    script();
    await mount();
    await record();
    const transcription = fake.hold('transcribe_audio_unified');
    await click();
    expect(media.streams[0].tracks[0].stopped).toBe(false);
    act(() => lastRecorder().finish());
    await flush();
    expect(fake.callsOf('transcribe_audio_unified')).toHaveLength(1);
    expect(media.streams[0].tracks[0].stopped).toBe(true);
    transcription[0].resolve({ text: 'Kašalj.' });
    await flush();
    expect(fake.callsOf('append_text_to_focused_element')).toHaveLength(1);
  });

  it.each([
    ['the audio is too large', () => (FakeRecorder.nextData = [new Blob([new Uint8Array(26_214_401)])])],
    ['set_processing_state fails', () => fake.fail('set_processing_state', 'Could not access overlay state')],
  ])('releases the microphone when %s', async (_name, arrange) => {
    script();
    arrange();
    await mount();
    await record();
    await stopAndDeliver();
    expect(fake.callsOf('transcribe_audio_unified')).toEqual([]);
    expect(media.streams[0].tracks[0].stopped).toBe(true);
    expect(fake.callsOf('set_recording_status').at(-1)!.args.status).toBe('Došlo je do greške');
  });

  it('ignores clicks between stop and the recorder handing over its data', async () => {
    script();
    await mount();
    await record();
    await click(); // stop
    expect(mic().disabled).toBe(true);
    expect(mic().title).toBe('Processing...');
    await click(); // too quick: must not start a second recording
    expect(media.getUserMedia).toHaveBeenCalledTimes(1);
    act(() => lastRecorder().finish());
    await flush();
    expect(fake.callsOf('transcribe_audio_unified')).toHaveLength(1);
    expect(FakeRecorder.instances).toHaveLength(1);
  });

  // The first recording of a run can take seconds to open the microphone, with the button
  // already showing the recording; a click then is the user's stop.
  it('stops a recording clicked to stop while its microphone was still opening', async () => {
    script();
    let grant: (stream: unknown) => void = () => {};
    media.getUserMedia.mockImplementationOnce(() => new Promise((resolve) => (grant = resolve)));
    await mount();
    await click(); // start
    await flush(100);
    expect(media.getUserMedia).toHaveBeenCalledTimes(1);
    expect(mic().className).toBe('microphone-button recording');
    await click(); // stop, before the microphone is open
    grant(new FakeStream());
    await flush();
    expect(lastRecorder().state).toBe('inactive');
    expect(fake.callsOf('set_recording_state').map((c) => c.args)).toEqual([{ recording: true }, { recording: false }]);
    act(() => lastRecorder().finish());
    await flush();
    expect(fake.callsOf('transcribe_audio_unified')).toHaveLength(1);
    expect(mic().className).toBe('microphone-button');
    // The next dictation starts and stops as always.
    await record();
    await stopAndDeliver();
    expect(fake.callsOf('transcribe_audio_unified')).toHaveLength(2);
  });

  it('keeps each recording\'s audio apart', async () => {
    script();
    await mount();
    FakeRecorder.nextData = [new Blob([new Uint8Array([1])])];
    await record();
    await stopAndDeliver();
    FakeRecorder.nextData = [new Blob([new Uint8Array([2])])];
    await record();
    await stopAndDeliver();
    expect(fake.callsOf('transcribe_audio_unified').map((c) => c.args.audioData)).toEqual([[1], [2]]);
  });

  it.each([
    ['WebKitGTK', ['audio/mp4', 'audio/mp4;codecs=mp4a', 'audio/mp4;codecs=opus'], { mimeType: 'audio/mp4;codecs=opus' }],
    ['an engine that records WebM', ['audio/webm;codecs=opus', 'audio/mp4;codecs=opus'], { mimeType: 'audio/webm;codecs=opus' }],
    ['an engine that cannot be asked', null, {}],
  ])('asks the recorder of %s for Opus where it can', async (_engine, supported, expected) => {
    script();
    await mount();
    FakeRecorder.supportedTypes = supported;
    await record();
    expect(lastRecorder().options).toEqual(expected);
    await stopAndDeliver();
    expect(fake.callsOf('transcribe_audio_unified')).toHaveLength(1);
  });

  it('a new recording cancels the previous clear-and-hide', async () => {
    script();
    await mount();
    await record();
    await stopAndDeliver();
    await flush(1000);
    await record();
    fake.calls = [];
    await flush(3000);
    expect(fake.callsOf('hide_recording_status_window')).toEqual([]);
    expect(fake.callsOf('set_recording_status')).toEqual([]);
    expect(mic().className).toBe('microphone-button recording');
  });
});

const statuses = () => fake.callsOf('set_recording_status').map((c) => c.args.status);
const track = () => media.streams.at(-1)!.tracks[0];

describe('a capture that stops delivering mid-recording', () => {
  // Each loss 3 s into a recording that the clinician would have gone on with: the recording
  // ends where its audio ended, the status says so at once and at the end, and what was captured
  // is transcribed and inserted.
  it.each([
    ['the source is suspended: nothing comes any more', () => (lastRecorder().capturing = false), 'Prekinuto u 0:03'],
    ['the audio server goes away: the track ends', () => track().end(), 'Prekinuto u 0:03'],
    ['the source is muted', () => track().mute(), 'Prekinuto u 0:03'],
    ['the recorder fails', () => lastRecorder().onerror?.(new Event('error')), 'Prekinuto u 0:03'],
  ])('%s', async (_name, lose, notice) => {
    script();
    await mount();
    await record();
    await flush(3000);
    fake.calls = [];
    act(() => lose());
    // Without an audio graph to hear the silence, a suspended source is known by the missing
    // data: eight seconds pass before it counts as lost.
    await flush(8500);
    expect(flowCalls().slice(0, 2)).toEqual([
      ['set_recording_status', { status: notice }],
      ['set_recording_state', { recording: false }],
    ]);
    expect(lastRecorder().state).toBe('inactive');
    expect(mic().disabled).toBe(true);
    act(() => lastRecorder().finish());
    await flush();
    // Sent with the time it holds, not the time since the first click.
    expect(fake.callsOf('transcribe_audio_unified').map((c) => c.args.recordedMs)).toEqual([3000]);
    expect(fake.callsOf('append_text_to_focused_element').map((c) => c.args.text)).toEqual([NOTE]);
    expect(statuses().at(-1)).toBe(notice);
    expect(statuses()).not.toContain('Gotovo!');
    expect(media.streams[0].tracks[0].stopped).toBe(true);

    // The notice stays two seconds, like every final status, and the next dictation is whole.
    fake.calls = [];
    await flush(2000);
    expect(flowCalls()).toEqual([['set_recording_status', { status: '' }], ['hide_recording_status_window']]);
    await record();
    await flush(10_000);
    expect(mic().className).toBe('microphone-button recording');
    await stopAndDeliver();
    expect(statuses().at(-1)).toBe('Gotovo!');
  });

  it('processes what was captured when the recorder stops by itself as its tracks end', async () => {
    script();
    await mount();
    await record();
    await flush(5000);
    act(() => {
      // The engine stops a recorder whose every track ended, without being asked.
      lastRecorder().stop();
      lastRecorder().finish();
    });
    await flush();
    expect(fake.callsOf('transcribe_audio_unified').map((c) => c.args.recordedMs)).toEqual([5000]);
    expect(statuses()).toContain('Prekinuto u 0:05');
    expect(statuses().at(-1)).toBe('Prekinuto u 0:05');
  });

  it('processes what was captured when a failed recorder never sends its stop event', async () => {
    script();
    await mount();
    await record();
    await flush(2000);
    act(() => {
      lastRecorder().stop();
      lastRecorder().onerror?.(new Event('error'));
    });
    await flush(4999);
    expect(fake.callsOf('transcribe_audio_unified')).toEqual([]);
    await flush(1);
    expect(fake.callsOf('transcribe_audio_unified')).toHaveLength(1);
    expect(statuses().at(-1)).toBe('Prekinuto u 0:02');
    expect(mic().disabled).toBe(false);
  });

  const mutedMicrophone = (): void => {
    media.getUserMedia.mockImplementationOnce(async () => {
      const stream = new FakeStream();
      stream.tracks[0].muted = true;
      media.streams.push(stream);
      return stream;
    });
  };
  const silentGraph = (): void => {
    installAudioGraph();
    FakeAudioGraph.level = 0;
  };
  it.each([
    ['started with the audio server gone: nothing ever comes', silentGraph, (): void => void (lastRecorder().capturing = false)],
    ['started on a source muted on the track', mutedMicrophone, () => undefined],
  ])('tells the clinician at once when %s, and sends nothing', async (_name, arrange, lose) => {
    script();
    FakeRecorder.nextData = [];
    arrange();
    await mount();
    await record();
    act(() => lose());
    await flush(1600);
    expect(statuses()).toEqual(['Snimanje u toku...', 'Prekinuto u 0:00']);
    expect(mic().disabled).toBe(true);
    act(() => lastRecorder().finish());
    await flush();
    expect(fake.callsOf('transcribe_audio_unified')).toEqual([]);
    expect(statuses().at(-1)).toBe('Prekinuto u 0:00');
    expect(mic().disabled).toBe(false);
  });

  it('keeps recording through pieces that come late or empty, within the bound', async () => {
    script();
    await mount();
    await record();
    await flush(2000);
    // Seven empty hand-overs in a row, then audio again: a starved engine, not a lost capture.
    lastRecorder().capturing = false;
    await flush(7000);
    lastRecorder().capturing = true;
    await flush(20_000);
    expect(mic().className).toBe('microphone-button recording');
    expect(statuses()).toEqual(['Snimanje u toku...']);
    await stopAndDeliver();
    expect(statuses().at(-1)).toBe('Gotovo!');
  });

  // Stalled less than the bound before the click, or opened late, the capture was not seen
  // stalling; the recording (two seconds that the engine made) says how long it plays.
  it.each([
    ['holds two seconds of four recorded', 4000, 'Prekinuto u 0:01'],
    ['holds two seconds of three recorded: the capture delivered a second late', 3000, 'Prekinuto u 0:01'],
    ['holds two seconds of 2.5 recorded: the capture opening and the encoder', 2500, 'Gotovo!'],
  ])('at the stop click, a recording that %s (%i ms recorded) ends with "%s"', async (_name, recordedMs, status) => {
    script();
    const mp4 = readFileSync(resolve(__dirname, '../../../tests/recording_format/fixtures/webkitgtk_2_50_opus_in_mp4.mp4'));
    FakeRecorder.pieces = [new Blob([mp4.subarray(0, 2000)]), new Blob([mp4.subarray(2000)])];
    FakeRecorder.nextData = [];
    await mount();
    await record();
    await flush(recordedMs);
    expect(statuses()).toEqual(['Snimanje u toku...']);
    await stopAndDeliver();
    expect(fake.callsOf('transcribe_audio_unified').map((c) => [(c.args.audioData as number[]).length, c.args.recordedMs])).toEqual([
      [mp4.length, recordedMs],
    ]);
    expect(statuses().at(-1)).toBe(status);
  });

  it('ignores the stop click after the capture was lost', async () => {
    script();
    await mount();
    await record();
    await flush(2000);
    act(() => track().end());
    await flush();
    await click();
    expect(statuses().filter((t) => t === 'Obrada...')).toEqual([]);
    act(() => lastRecorder().finish());
    await flush();
    expect(fake.callsOf('transcribe_audio_unified')).toHaveLength(1);
  });
});

// WebKitGTK reports neither a muted source nor one that delivers nothing on the track, and the
// recorder goes on writing silence for a muted one: the page listens to the capture itself.
describe('a capture that turns to digital silence', () => {
  beforeEach(installAudioGraph);

  it('ends the recording at once where the silence began, and says so', async () => {
    script();
    await mount();
    await record();
    await flush(3000);
    FakeAudioGraph.level = 0;
    await flush(1400);
    expect(statuses()).toEqual(['Snimanje u toku...']);
    await flush(200);
    // Pieces still come (the recorder encodes the silence), yet the recording has ended.
    expect(statuses()).toEqual(['Snimanje u toku...', 'Prekinuto u 0:03']);
    expect(lastRecorder().state).toBe('inactive');
    act(() => lastRecorder().finish());
    await flush();
    expect(fake.callsOf('transcribe_audio_unified')).toHaveLength(1);
    expect(statuses().at(-1)).toBe('Prekinuto u 0:03');
    // The graph is let go with the recording.
    expect(FakeAudioGraph.instances.map((g) => g.closed)).toEqual([true]);
  });

  it.each([
    ['silence shorter than the bound', (): void => void (FakeAudioGraph.level = 0), (): void => void (FakeAudioGraph.level = 0.3), 1300],
    ['a graph that does not run hears nothing', (): void => void (FakeAudioGraph.running = false), (): void => undefined, 10_000],
  ])('keeps recording through %s', async (_name, before, after, ms) => {
    script();
    await mount();
    await record();
    await flush(1000);
    before();
    await flush(ms);
    after();
    await flush(5000);
    expect(statuses()).toEqual(['Snimanje u toku...']);
    await stopAndDeliver();
    expect(statuses().at(-1)).toBe('Gotovo!');
    expect(FakeAudioGraph.instances.every((g) => g.closed)).toBe(true);
  });
});

// The page knows inputs by its own ids; the native side by source names. They meet by the name
// the native side lists and the label the page sees.
const builtin = { id: 'alsa_input.builtin', name: 'Built-in Audio', is_default: true, device_type: 'BuiltinArray', priority: 40 };
const desk = { id: 'alsa_input.usb-desk', name: 'USB Desk Mic', is_default: false, device_type: 'UsbGenericMic', priority: 80 };
const headset = { id: 'alsa_input.usb-headset', name: 'USB Headset Mono', is_default: false, device_type: 'UsbHeadset', priority: 90 };
const PAGE_INPUTS = [
  { deviceId: 'page-builtin', label: 'Built-in Audio' },
  { deviceId: 'page-desk', label: 'USB Desk Mic' },
  { deviceId: 'page-headset', label: 'USB Headset Mono' },
];

/** The manager running: `current` is what it made current, `override` the user's choice. */
function smartManager(current: typeof builtin | null, override: typeof builtin | null = null) {
  fake
    .reply('is_smart_audio_system_initialized', true)
    .reply('get_current_smart_device', current)
    .reply('get_smart_available_devices', [headset, desk, builtin])
    .reply('is_smart_auto_selection_active', override === null)
    .reply('get_smart_user_override_status', override);
}

/** The manager not started yet: the plain list and the stored setting. */
function basicList() {
  fake.reply('is_smart_audio_system_initialized', false).reply('get_available_microphones', [builtin, desk, headset]);
}

const opened = (deviceId: string) => ({ audio: { deviceId: { exact: deviceId }, sampleRate: 48000 } });
const DEFAULT_INPUT = { audio: { sampleRate: 48000 } };
const fallbackWarnings = () =>
  vi.mocked(console.warn).mock.calls.map((c) => String(c[0])).filter((text) => text.includes('default input'));

describe('the microphone a dictation records from', () => {
  it.each([
    ['the automatic choice, above the default input', () => smartManager(headset), 'page-headset', undefined],
    ["the user's override", () => smartManager(desk, desk), 'page-desk', undefined],
    ['the stored choice before the manager runs', basicList, 'page-desk', desk.id],
    ['the first listed device before the manager runs, nothing stored', basicList, 'page-builtin', undefined],
  ])('is the one the settings show: %s', async (_name, arrange, pageId, stored) => {
    script({ microphone: stored });
    arrange();
    media = installMedia(PAGE_INPUTS);
    render(<DeviceSelector />);
    await mount();
    const select = document.getElementById('microphone-select') as HTMLSelectElement;
    const shown = select.selectedOptions[0].textContent;
    await record();
    expect(media.getUserMedia.mock.calls).toEqual([[opened(pageId)]]);
    expect(shown).toMatch(new RegExp(`^${PAGE_INPUTS.find((i) => i.deviceId === pageId)!.label}`));
    expect(fallbackWarnings()).toEqual([]);
  });

  it('opens the default input once to read hidden labels, then switches to the current one', async () => {
    script();
    smartManager(headset);
    media = installMedia(PAGE_INPUTS, true);
    await mount();
    await record();
    expect(media.getUserMedia.mock.calls).toEqual([[DEFAULT_INPUT], [opened('page-headset')]]);
    expect(media.streams[0].tracks[0].stopped).toBe(true);
    expect(lastRecorder().stream).toBe(media.streams[1]);
  });

  it.each([
    ['the engine refuses to open it', () => media.getUserMedia.mockRejectedValueOnce(new DOMException('Device busy', 'NotReadableError')), [[opened('page-headset')], [DEFAULT_INPUT]]],
    ['no page input carries its name', () => (media = installMedia(PAGE_INPUTS.slice(0, 2))), [[DEFAULT_INPUT]]],
    ['the page cannot list its inputs', () => media.enumerateDevices.mockRejectedValueOnce(new DOMException('Not allowed', 'NotAllowedError')), [[DEFAULT_INPUT]]],
  ])('is the default input, with a warning, when the current one cannot be opened: %s', async (_name, arrange, calls) => {
    script();
    smartManager(headset);
    media = installMedia(PAGE_INPUTS);
    arrange();
    await mount();
    await record();
    expect(media.getUserMedia.mock.calls).toEqual(calls);
    expect(lastRecorder().stream).toBe(media.streams.at(-1));
    expect(mic().className).toBe('microphone-button recording');
    expect(fallbackWarnings()).toEqual([expect.stringContaining('using the default input')]);
  });

  it.each([
    ['the manager has none current', () => smartManager(null)],
    ['the manager cannot be asked', () => fake.reply('is_smart_audio_system_initialized', true).fail('get_current_smart_device', 'SmartAudioManager not available')],
    ['nothing is listed before the manager runs', () => fake.reply('is_smart_audio_system_initialized', false)],
  ])('is the default input when there is no current microphone: %s', async (_name, arrange) => {
    script();
    arrange();
    media = installMedia(PAGE_INPUTS);
    await mount();
    await record();
    expect(media.getUserMedia.mock.calls).toEqual([[DEFAULT_INPUT]]);
    expect(media.enumerateDevices).not.toHaveBeenCalled();
    expect(fallbackWarnings()).toEqual([]);
  });
});
