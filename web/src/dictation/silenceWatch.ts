/**
 * How long a capture may give exact digital silence before it counts as muted. A microphone that
 * is on never does, not even in a quiet room: its own noise is there. A busy machine's graph may
 * miss the capture's data for a moment and play zeros; that lasts a fraction of a second.
 */
export const SILENCE_BOUND_MS = 1500;

const LOOK_EVERY_MS = 100;

/**
 * Listens to a capture for digital silence: a source muted in the audio server gives exact zeros
 * (the engine does not report that on the track), and so does the engine's audio graph once a
 * source delivers nothing. `heard` is called once, with the time (Date.now) the silence began.
 * Answers the function that stops listening. Where the engine has no audio graph, nothing is
 * heard.
 */
export function watchSilence(
  stream: MediaStream,
  heard: (since: number) => void,
  boundMs = SILENCE_BOUND_MS,
): () => void {
  const Context = globalThis.AudioContext;
  if (!Context) return () => undefined;
  let context: AudioContext;
  let source: MediaStreamAudioSourceNode;
  let analyser: AnalyserNode;
  try {
    context = new Context();
    analyser = context.createAnalyser();
    analyser.fftSize = 2048;
    source = context.createMediaStreamSource(stream);
    source.connect(analyser);
  } catch (e) {
    console.warn('⚠️ The capture cannot be listened to for silence:', e);
    return () => undefined;
  }
  const samples = new Float32Array(analyser.fftSize);
  let lastTime = -1;
  let silentSince: number | null = null;
  const timer = setInterval(() => {
    // Only a graph that runs has heard anything: a stalled or suspended one holds zeros too.
    if (context.state !== 'running' || context.currentTime === lastTime) return;
    lastTime = context.currentTime;
    analyser.getFloatTimeDomainData(samples);
    if (samples.some((v) => v !== 0)) {
      silentSince = null;
      return;
    }
    silentSince ??= Date.now();
    if (Date.now() - silentSince >= boundMs) {
      const since = silentSince;
      stop();
      heard(since);
    }
  }, LOOK_EVERY_MS);
  const stop = () => {
    clearInterval(timer);
    source.disconnect();
    context.close().catch(() => undefined);
  };
  context.resume().catch(() => undefined);
  return stop;
}
