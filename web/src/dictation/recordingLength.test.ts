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

  // A fragmented file whose runs give neither sizes nor durations: the movie's defaults (5-byte,
  // 20 ms samples) hold for every sample.
  const be = (value: number, bytes: number) =>
    Array.from({ length: bytes }, (_, i) => Math.floor(value / 256 ** (bytes - 1 - i)) % 256);
  const box = (type: string, ...body: number[][]) => {
    const flat = body.flat();
    return [...be(8 + flat.length, 4), ...[...type].map((c) => c.charCodeAt(0)), ...flat];
  };
  const full = (type: string, flags: number, ...fields: number[][]) => box(type, be(flags, 4), ...fields);
  const defaultsOnly = (samples: number) => {
    const head = [
      ...box('ftyp', [...'isom'].map((c) => c.charCodeAt(0)), be(0, 4)),
      ...box(
        'moov',
        box(
          'trak',
          full('tkhd', 0, be(0, 8), be(1, 4), be(0, 68)),
          box('mdia', full('mdhd', 0, be(0, 8), be(48000, 4), be(0, 8)), full('hdlr', 0, be(0, 4), [...'soun'].map((c) => c.charCodeAt(0)), be(0, 12))),
        ),
        box('mvex', full('trex', 0, be(1, 4), be(1, 4), be(960, 4), be(5, 4), be(0, 4))),
      ),
    ];
    const moof = (offset: number) =>
      box('moof', full('mfhd', 0, be(1, 4)), box('traf', full('tfhd', 0x20000, be(1, 4)), full('tfdt', 0, be(0, 4)), full('trun', 0x1, be(samples, 4), be(offset, 4))));
    const size = moof(0).length;
    return new Uint8Array([...head, ...moof(size + 8), ...box('mdat', Array(5 * samples).fill(0xf8))]);
  };

  it.each([
    ['whole', 0, 50 * 0.02],
    ['one byte short', 1, 49 * 0.02],
    ['cut between samples', 5 * 10, 40 * 0.02],
    ['cut inside a sample', 5 * 10 + 3, 39 * 0.02],
  ])('counts default-sized samples up to a cut: %s', (_name, missing, seconds) => {
    const file = defaultsOnly(50);
    expect(recordingSeconds(file.subarray(0, file.length - missing))).toBeCloseTo(seconds, 5);
  });

  it.each([
    ['WebM', new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x86, 0x81, 0x01])],
    ['nothing', new Uint8Array()],
    ['noise', Uint8Array.from({ length: 4096 }, (_, i) => (i * 7919) & 255)],
  ])('is not known for %s', (_name, bytes) => {
    expect(recordingSeconds(bytes)).toBeNull();
  });
});
