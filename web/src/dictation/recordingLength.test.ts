import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { recordingSeconds } from './recordingLength';

// Two seconds that WebKitGTK 2.50's recorder made: two fragments, the second written twice.
const webkitRecording = new Uint8Array(
  readFileSync(resolve(__dirname, '../../../tests/recording_format/fixtures/webkitgtk_2_50_opus_in_mp4.mp4')),
);

describe('how long a recording plays', () => {
  it('reads the fragments of the engine\'s MP4 recording', () => {
    expect(recordingSeconds(webkitRecording)).toBeCloseTo(2.0, 1);
  });

  it('counts the whole packets of a recording cut anywhere, and never fails', () => {
    let before: number | null = null;
    for (let cut = 0; cut <= webkitRecording.length; cut++) {
      const seconds = recordingSeconds(webkitRecording.subarray(0, cut));
      // Nothing readable at first; from then on it only grows with what is there.
      if (before !== null) expect(seconds).not.toBeNull();
      if (seconds !== null) {
        expect(seconds).toBeLessThanOrEqual(2.0);
        expect(seconds).toBeGreaterThanOrEqual(before ?? 0);
        before = seconds;
      }
    }
    expect(before).toBeCloseTo(2.0, 1);
  });

  it('counts a last fragment whose media data was cut by the packets that are there', () => {
    // The engine handed over a long recording with its last fragment 1,443 bytes short.
    const seconds = recordingSeconds(webkitRecording.subarray(0, webkitRecording.length - 1443)) ?? 0;
    expect(seconds).toBeGreaterThan(1.9);
    expect(seconds).toBeLessThan(2.0 - 0.015);
  });

  it.each([
    ['WebM', new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x86, 0x81, 0x01])],
    ['nothing', new Uint8Array()],
    ['noise', Uint8Array.from({ length: 4096 }, (_, i) => (i * 7919) & 255)],
  ])('is not known for %s', (_name, bytes) => {
    expect(recordingSeconds(bytes)).toBeNull();
  });
});
