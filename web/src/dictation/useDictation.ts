import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { openCaptureStream } from './captureStream';
import { FinalStatus } from './finalStatus';
import { readRecording, transcribeAndInsert } from './processRecording';
import { recorderOptions } from './recorderFormat';
import { STATUS_ERROR, STATUS_PROCESSING, STATUS_RECORDING } from './statusTexts';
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

function holdThread(ms: number) {
  const until = performance.now() + ms;
  while (performance.now() < until) {
    // Busy on purpose: a timer would free the thread.
  }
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
  const recorderRef = useRef<MediaRecorder | null>(null);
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
    async (audio: Blob) => {
      console.log('🎵 Starting audio processing...');
      // Reading the bytes takes the web view a while: it runs while the calls before the upload
      // go back and forth.
      const bytes = readRecording(audio);
      let status = STATUS_ERROR;
      try {
        setPhase('processing');
        await stopCallsRef.current;
        await invoke('set_processing_state', { processing: true });
        status = await transcribeAndInsert(bytes, releaseStream);
      } catch (e) {
        console.error('❌ Audio processing failed:', e);
        status = STATUS_ERROR;
      }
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

  const stopRecording = useCallback(async () => {
    console.log('🛑 Stopping recording...');
    setPhase('stopping');
    // The stop's calls are posted at once, none waiting for another's answer: the native side
    // gets them in this order, and a failure of one stops nothing.
    const status = invoke('set_recording_status', { status: STATUS_PROCESSING }).then(
      () => undefined,
      (e: unknown) => console.error('Failed to update recording status:', e),
    );
    const recorder = recorderRef.current;
    recorderRef.current = null;
    const willProcess = recorder !== null && recorder.state === 'recording';
    // Its last data takes a while to come; processing waits for the stop's calls as well, so the
    // native side still sees them first.
    if (willProcess) {
      recorder.stop();
      holdThread(RECORDER_FLUSH_MS);
    }
    stopTimer();
    // Ending the capture holds the page's thread for tens of milliseconds in WebKitGTK: with a
    // recording on its way, that waits until the recording has been sent.
    if (!willProcess) {
      releaseStream();
      // Without a running recorder no stop event comes, so nothing would ever end "stopping".
      setPhase('idle');
    }
    const state = invoke('set_recording_state', { recording: false }).then(
      () => undefined,
      (e: unknown) => console.error('Failed to reset recording state:', e),
    );
    const stopCalls = Promise.all([status, state]).then(() => undefined);
    stopCallsRef.current = stopCalls;
    await stopCalls;
  }, [releaseStream, setPhase, stopTimer]);

  const startRecording = useCallback(async () => {
    console.log('🎤 Starting recording...');
    // A clear-and-hide left from the last dictation must not hide this one.
    finalStatusRef.current.cancel();
    stopWhenStartedRef.current = false;
    setPhase('starting');
    setElapsedSeconds(0);
    try {
      await invoke('set_recording_state', { recording: true });
      try {
        await invoke('show_recording_status_window');
        await sleep(100);
        await invoke('set_recording_status', { status: STATUS_RECORDING });
      } catch (e) {
        console.error('Failed to show recording status window:', e);
      }
      const stream = await openCaptureStream();
      streamRef.current = stream;
      const recorder = new MediaRecorder(stream, recorderOptions(MediaRecorder.isTypeSupported?.bind(MediaRecorder)));
      // Each recording owns its chunks, so a late event of one cannot feed another.
      const chunks: Blob[] = [];
      recorder.ondataavailable = (event: BlobEvent) => {
        if (event.data && event.data.size > 0) chunks.push(event.data);
      };
      recorder.onstop = () => {
        timingMark('recorder stopped');
        console.log('🎤 Recording stopped, processing audio...');
        void processRecording(new Blob(chunks, { type: chunks[0]?.type || recorder.mimeType }));
      };
      recorderRef.current = recorder;
      recorder.start();
      tickRef.current = setInterval(() => setElapsedSeconds((s) => s + 1), 1000);
      setPhase('recording');
    } catch (e) {
      console.error('Failed to start recording:', e);
      releaseStream();
      recorderRef.current = null;
      setPhase('idle');
      try {
        await invoke('set_recording_state', { recording: false });
      } catch (err) {
        console.error('Failed to reset recording state:', err);
      }
      try {
        await invoke('hide_recording_status_window');
      } catch (err) {
        console.error('Failed to hide recording status window:', err);
      }
      return;
    }
    if (stopWhenStartedRef.current) {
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
