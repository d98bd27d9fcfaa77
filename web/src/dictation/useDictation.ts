import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { openCaptureStream } from './captureStream';
import { RECORDER_SLICE_MS, recordedLength, watchCapture, type CaptureLoss, type CaptureWatch } from './captureWatch';
import { FinalStatus } from './finalStatus';
import { readRecording, transcribeAndInsert } from './processRecording';
import { recorderOptions } from './recorderFormat';
import { recordingSeconds } from './recordingLength';
import { watchSilence } from './silenceWatch';
import {
  STATUS_DONE,
  STATUS_ERROR,
  STATUS_NO_MICROPHONE,
  STATUS_PROCESSING,
  STATUS_RECORDING,
  statusCutOff,
} from './statusTexts';
import { timingMark } from './timingMark';

/**
 * starting: asking for the microphone (the button already shows the recording); a click is the
 * user's stop, carried out as soon as the recorder runs.
 * stopping: told the recorder to stop, its data has not arrived yet; clicks are ignored
 * so a quick second click can neither lose nor splice audio.
 */
export type DictationPhase = 'idle' | 'starting' | 'recording' | 'stopping' | 'processing';

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * WebKitGTK's recorder takes the data for its stop event as soon as the page's thread is free
 * after stop(), and the fragment still open then (up to the last second of speech) is written a
 * few milliseconds later: about one stop in three lost it. Keeping the thread that long lets it
 * in (3 ms still lost one stop in 24; 10 and 20 ms none, also on two busy cores).
 */
const RECORDER_FLUSH_MS = 20;

/**
 * How much less than the time recorded a recording may hold before it counts as cut off. The
 * capture opens and the encoder looks ahead a moment after the recorder starts: recordings
 * hold all but 0.0–0.4 s, also on two busy cores. A capture that delivers its first audio a
 * second late (the first one after the audio server came back) has lost what was said
 * meanwhile, and the clinician is told.
 */
const SHORTFALL_ALLOWANCE_S = 0.75;

/** How long a recorder that failed or stopped by itself may take to hand over its last data. */
const RECORDER_STOP_BOUND_MS = 5000;

/** The user or the system said no to the microphone: that start ends without a word. */
const accessRefused = (e: unknown) =>
  e instanceof DOMException && (e.name === 'NotAllowedError' || e.name === 'SecurityError');

function holdThread(ms: number) {
  const until = performance.now() + ms;
  while (performance.now() < until) {
    // Busy on purpose: a timer would free the thread.
  }
}

/** One recording, from the recorder's start to its stop event. */
interface Recording {
  recorder: MediaRecorder;
  startedAt: number;
  watch?: CaptureWatch;
  /** When the recording ended: the stop click, or the last audio of a capture that was lost. */
  endedAt?: number;
  /** The status that says where the recording was cut off, when the capture was lost. */
  cutOff?: string;
}

export interface Dictation {
  phase: DictationPhase;
  elapsedSeconds: number;
  toggleRecording: () => Promise<void>;
}

export function useDictation(): Dictation {
  const [phase, setPhaseState] = useState<DictationPhase>('idle');
  const [elapsedSeconds, setElapsedSeconds] = useState(0);
  const phaseRef = useRef<DictationPhase>('idle');
  const recordingRef = useRef<Recording | null>(null);
  const streamRef = useRef<MediaStream | null>(null);
  const tickRef = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const finalStatusRef = useRef<FinalStatus>(new FinalStatus());
  // The calls made when the recording stopped (they never reject).
  const stopCallsRef = useRef<Promise<void>>(Promise.resolve());
  // A stop click that came while the microphone was still opening.
  const stopWhenStartedRef = useRef(false);

  const setPhase = useCallback((next: DictationPhase) => {
    phaseRef.current = next;
    setPhaseState(next);
  }, []);

  const stopTimer = useCallback(() => {
    clearInterval(tickRef.current);
    tickRef.current = undefined;
  }, []);

  const releaseStream = useCallback(() => {
    streamRef.current?.getTracks().forEach((t) => t.stop());
    streamRef.current = null;
    stopTimer();
  }, [stopTimer]);

  useEffect(() => {
    const finalStatus = finalStatusRef.current;
    return () => {
      releaseStream();
      finalStatus.cancel();
    };
  }, [releaseStream]);

  const processRecording = useCallback(
    async (audio: Blob, recording: Recording) => {
      console.log('🎵 Starting audio processing...');
      // Reading the bytes takes the web view a while: it runs while the calls before the upload
      // go back and forth.
      const bytes = readRecording(audio);
      const recordedMs = Math.max(0, (recording.endedAt ?? Date.now()) - recording.startedAt);
      let status = STATUS_ERROR;
      try {
        setPhase('processing');
        await stopCallsRef.current;
        if (audio.size === 0 && recording.cutOff) {
          // A capture that never delivered: nothing to send, and the notice says why.
          status = STATUS_DONE;
        } else {
          await invoke('set_processing_state', { processing: true });
          status = await transcribeAndInsert(bytes, recordedMs, releaseStream);
        }
      } catch (e) {
        console.error('❌ Audio processing failed:', e);
        status = STATUS_ERROR;
      }
      // A capture that stalled shortly before the stop click was not seen stalling: the
      // recording itself says how much of the time recorded it holds.
      const played = await bytes.then(recordingSeconds, () => null);
      if (!recording.cutOff && played !== null && recordedMs / 1000 - played > SHORTFALL_ALLOWANCE_S) {
        console.warn(`⚠️ The recording holds ${played.toFixed(1)} s of ${(recordedMs / 1000).toFixed(1)} s recorded`);
        recording.cutOff = statusCutOff(recordedLength(played * 1000));
      }
      // What was captured is in the field, but not all that was said: the notice stays.
      if (recording.cutOff && status === STATUS_DONE) status = recording.cutOff;
      releaseStream();
      await finalStatusRef.current.show(status);
      setPhase('idle');
      try {
        await invoke('set_processing_state', { processing: false });
      } catch (e) {
        console.error('Failed to reset processing state:', e);
      }
    },
    [releaseStream, setPhase],
  );

  const stopRecording = useCallback(
    async (cutOff?: string) => {
      console.log('🛑 Stopping recording...');
      setPhase('stopping');
      // The stop's calls are posted at once, none waiting for another's answer: the native side
      // gets them in this order, and a failure of one stops nothing.
      const status = invoke('set_recording_status', { status: cutOff ?? STATUS_PROCESSING }).then(
        () => undefined,
        (e: unknown) => console.error('Failed to update recording status:', e),
      );
      const recording = recordingRef.current;
      recordingRef.current = null;
      if (recording) {
        recording.watch?.stop();
        recording.endedAt ??= Date.now();
      }
      // Its last data takes a while to come; processing waits for the stop's calls as well, so
      // the native side still sees them first. A recorder that stopped by itself has its stop
      // event on the way, or is handling it now.
      if (recording?.recorder.state === 'recording') {
        recording.recorder.stop();
        holdThread(RECORDER_FLUSH_MS);
      }
      stopTimer();
      // Ending the capture holds the page's thread for tens of milliseconds in WebKitGTK: with a
      // recording on its way, that waits until the recording has been sent.
      if (!recording) {
        releaseStream();
        // Without a recording no stop event comes, so nothing would ever end "stopping".
        setPhase('idle');
      }
      const state = invoke('set_recording_state', { recording: false }).then(
        () => undefined,
        (e: unknown) => console.error('Failed to reset recording state:', e),
      );
      const stopCalls = Promise.all([status, state]).then(() => undefined);
      stopCallsRef.current = stopCalls;
      await stopCalls;
    },
    [releaseStream, setPhase, stopTimer],
  );

  const startRecording = useCallback(async () => {
    console.log('🎤 Starting recording...');
    // A clear-and-hide left from the last dictation must not hide this one.
    finalStatusRef.current.cancel();
    stopWhenStartedRef.current = false;
    setPhase('starting');
    setElapsedSeconds(0);
    let opening = false;
    try {
      await invoke('set_recording_state', { recording: true });
      try {
        await invoke('show_recording_status_window');
        await sleep(100);
        await invoke('set_recording_status', { status: STATUS_RECORDING });
      } catch (e) {
        console.error('Failed to show recording status window:', e);
      }
      opening = true;
      const stream = await openCaptureStream();
      opening = false;
      streamRef.current = stream;
      const recorder = new MediaRecorder(stream, recorderOptions(MediaRecorder.isTypeSupported?.bind(MediaRecorder)));
      // Each recording owns its chunks, so a late event of one cannot feed another.
      const chunks: Blob[] = [];
      const recording: Recording = { recorder, startedAt: 0 };
      let processed = false;
      // The recording's data is whole only with the recorder's stop event, after its last piece.
      const finish = () => {
        if (processed) return;
        processed = true;
        void processRecording(new Blob(chunks, { type: chunks[0]?.type || recorder.mimeType }), recording);
      };
      // The capture stopped delivering: the recording ends where its audio ended, and says so.
      const lose = (why: CaptureLoss, at: number) => {
        if (recordingRef.current !== recording) return;
        const length = recordedLength(at - recording.startedAt);
        console.warn(`⚠️ The capture stopped delivering audio (${why}) at ${length}; the recording ends there`);
        recording.endedAt = at;
        recording.cutOff = statusCutOff(length);
        const stopping = recorder.state === 'recording';
        void stopRecording(recording.cutOff);
        // A recorder that failed or stopped by itself may owe its stop event; what it handed
        // over is processed all the same.
        if (!stopping) setTimeout(finish, RECORDER_STOP_BOUND_MS);
      };
      recorder.ondataavailable = (event: BlobEvent) => {
        const size = event.data?.size ?? 0;
        if (size > 0) chunks.push(event.data);
        recording.watch?.dataArrived(size);
      };
      recorder.onerror = () => recording.watch?.recorderFailed();
      recorder.onstop = () => {
        timingMark('recorder stopped');
        console.log('🎤 Recording stopped, processing audio...');
        // Stopped without being asked: its tracks ended under it.
        if (recordingRef.current === recording) lose('ended', Date.now());
        finish();
      };
      recorder.start(RECORDER_SLICE_MS);
      recording.startedAt = Date.now();
      recordingRef.current = recording;
      tickRef.current = setInterval(() => setElapsedSeconds((s) => s + 1), 1000);
      setPhase('recording');
      // Last: a capture already muted or ended is reported at once, and ends the recording.
      recording.watch = watchCapture(stream.getTracks(), lose, {
        listenForSilence: (heard) => watchSilence(stream, heard),
      });
    } catch (e) {
      console.error('Failed to start recording:', e);
      releaseStream();
      recordingRef.current = null;
      setPhase('idle');
      try {
        await invoke('set_recording_state', { recording: false });
      } catch (err) {
        console.error('Failed to reset recording state:', err);
      }
      // A microphone that is missing or whose audio server is gone would otherwise look like a
      // click that did nothing: the clinician is told, and the window hides as after a dictation.
      if (opening && !accessRefused(e)) {
        console.error('❌ The microphone cannot be opened:', e);
        await finalStatusRef.current.show(STATUS_NO_MICROPHONE);
        return;
      }
      try {
        await invoke('hide_recording_status_window');
      } catch (err) {
        console.error('Failed to hide recording status window:', err);
      }
      return;
    }
    // A capture lost at once has ended the recording already.
    if (stopWhenStartedRef.current && recordingRef.current !== null) {
      console.log('🛑 Stop clicked while the microphone was opening; stopping now');
      await stopRecording();
    }
  }, [processRecording, releaseStream, setPhase, stopRecording]);

  const toggleRecording = useCallback(async () => {
    const current = phaseRef.current;
    if (current === 'recording') await stopRecording();
    else if (current === 'idle') await startRecording();
    else if (current === 'starting') stopWhenStartedRef.current = true;
    // stopping and processing ignore clicks.
  }, [startRecording, stopRecording]);

  return { phase, elapsedSeconds, toggleRecording };
}
