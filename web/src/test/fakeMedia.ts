// Stand-ins for the web view's capture and recorder, driven by the test.
import { vi } from 'vitest';

export class FakeTrack {
  stopped = false;
  stop(): void {
    this.stopped = true;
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
  readonly data: Blob[];

  constructor(
    readonly stream: FakeStream,
    readonly options?: MediaRecorderOptions,
  ) {
    this.data = FakeRecorder.nextData;
    FakeRecorder.instances.push(this);
  }

  start(): void {
    this.state = 'recording';
  }

  stop(): void {
    this.state = 'inactive';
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
  FakeRecorder.supportedTypes = null;
  vi.stubGlobal('MediaRecorder', FakeRecorder);
  return fake;
}
