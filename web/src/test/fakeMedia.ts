// Stand-ins for the web view's capture and recorder, driven by the test.
import { vi } from 'vitest';

export class FakeTrack extends EventTarget {
  stopped = false;
  muted = false;
  readyState: 'live' | 'ended' = 'live';
  stop(): void {
    this.stopped = true;
  }
  /** What the engine does when the source is muted under the track. */
  mute(): void {
    this.muted = true;
    this.dispatchEvent(new Event('mute'));
  }
  /** What the engine does when the device or the audio server goes away. */
  end(): void {
    this.readyState = 'ended';
    this.dispatchEvent(new Event('ended'));
  }
}

export class FakeStream {
  readonly tracks = [new FakeTrack()];
  getTracks(): FakeTrack[] {
    return this.tracks;
  }
}

export class FakeRecorder {
  static instances: FakeRecorder[] = [];
  /** Pieces handed out at stop, in order; empty pieces are legal and must be skipped. */
  static nextData: Blob[] = [new Blob([new Uint8Array([1, 2, 3])])];
  /** Pieces handed out one a slice while recording, then empty ones; null: a zero byte a slice. */
  static pieces: Blob[] | null = null;
  /** The types the engine says it records; null: an engine without isTypeSupported. */
  static supportedTypes: string[] | null = null;
  static get isTypeSupported(): ((type: string) => boolean) | undefined {
    const types = FakeRecorder.supportedTypes;
    return types ? (type: string) => types.includes(type) : undefined;
  }
  state: 'inactive' | 'recording' = 'inactive';
  mimeType = 'audio/webm';
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  timeslice: number | undefined;
  readonly data: Blob[];

  constructor(
    readonly stream: FakeStream,
    readonly options?: MediaRecorderOptions,
  ) {
    this.data = FakeRecorder.nextData;
    FakeRecorder.instances.push(this);
  }

  /** False: the capture delivers nothing any more (a suspended source, a vanished server). */
  capturing = true;
  private slices: ReturnType<typeof setInterval> | undefined;

  start(timeslice?: number): void {
    this.timeslice = timeslice;
    this.state = 'recording';
    // Audio that keeps coming: a zero byte each slice, empty pieces once the capture stops.
    const pieces = FakeRecorder.pieces ? [...FakeRecorder.pieces] : null;
    const next = () => {
      if (!pieces) return this.deliver(this.capturing ? 1 : 0);
      this.ondataavailable?.({ data: pieces.shift() ?? new Blob([]) });
    };
    if (timeslice) this.slices = setInterval(next, timeslice);
  }

  /** A piece handed over while recording, as a timeslice makes the engine do. */
  deliver(bytes = 1): void {
    this.ondataavailable?.({ data: new Blob([new Uint8Array(bytes)]) });
  }

  stop(): void {
    this.state = 'inactive';
    clearInterval(this.slices);
  }

  /** What the engine does some time after stop(): last data, then the stop event. */
  finish(): void {
    for (const d of this.data) this.ondataavailable?.({ data: d });
    this.onstop?.();
  }
}

export interface MediaFake {
  getUserMedia: ReturnType<typeof vi.fn>;
  enumerateDevices: ReturnType<typeof vi.fn>;
  streams: FakeStream[];
}

/** hideLabels: like a real engine, no labels until the page has opened a stream once. */
export function installMedia(inputs: { deviceId: string; label: string }[] = [], hideLabels = false): MediaFake {
  const streams: FakeStream[] = [];
  const fake: MediaFake = {
    streams,
    getUserMedia: vi.fn(async () => {
      const s = new FakeStream();
      streams.push(s);
      return s;
    }),
    enumerateDevices: vi.fn(async () =>
      inputs.map((d) => ({ ...d, label: hideLabels && streams.length === 0 ? '' : d.label, kind: 'audioinput', groupId: '' })),
    ),
  };
  Object.defineProperty(navigator, 'mediaDevices', {
    configurable: true,
    value: { getUserMedia: fake.getUserMedia, enumerateDevices: fake.enumerateDevices },
  });
  FakeRecorder.instances = [];
  FakeRecorder.nextData = [new Blob([new Uint8Array([1, 2, 3])])];
  FakeRecorder.pieces = null;
  FakeRecorder.supportedTypes = null;
  vi.stubGlobal('MediaRecorder', FakeRecorder);
  return fake;
}

/** The engine's audio graph, as far as the page listens to a capture through it. */
export class FakeAudioGraph {
  static instances: FakeAudioGraph[] = [];
  /** What the capture sounds like now: 0 is digital silence. */
  static level = 0.3;
  /** False: the graph does not run, so it hears nothing (and time stands still). */
  static running = true;
  state = 'suspended';
  closed = false;
  private time = 0;
  constructor() {
    FakeAudioGraph.instances.push(this);
  }
  get currentTime(): number {
    if (FakeAudioGraph.running) this.time += 0.1;
    return this.time;
  }
  resume(): Promise<void> {
    if (FakeAudioGraph.running) this.state = 'running';
    return Promise.resolve();
  }
  close(): Promise<void> {
    this.closed = true;
    this.state = 'closed';
    return Promise.resolve();
  }
  createAnalyser() {
    return {
      fftSize: 2048,
      getFloatTimeDomainData: (samples: Float32Array) => samples.fill(FakeAudioGraph.level),
    };
  }
  createMediaStreamSource(stream: FakeStream) {
    return { stream, connect: () => undefined, disconnect: () => undefined };
  }
}

export function installAudioGraph(): void {
  FakeAudioGraph.instances = [];
  FakeAudioGraph.level = 0.3;
  FakeAudioGraph.running = true;
  vi.stubGlobal('AudioContext', FakeAudioGraph);
}
