import { describe, expect, it } from 'vitest';
import { requestText } from './requestText';

// What the bridge sent before byte arrays were written directly: the native side reads exactly this.
function viaStringify(id: number, command: string, args: Record<string, unknown>): string {
  const plain = Object.fromEntries(
    Object.entries(args).map(([k, v]) => [k, v instanceof Uint8Array ? Array.from(v) : v]),
  );
  return `${id}\n${command}\n${JSON.stringify(plain)}`;
}

const everyByte = Uint8Array.from({ length: 256 }, (_, i) => i);

describe('requestText', () => {
  it.each([
    ['no bytes at all', { key: 'summarization_enabled' }],
    ['no arguments', {}],
    ['an empty recording', { audioData: new Uint8Array(0) }],
    ['one digit, two digits, three digits and the bounds', { audioData: Uint8Array.of(0, 9, 10, 99, 100, 255) }],
    ['every byte value', { audioData: everyByte }],
    [
      'bytes among other members, key order kept, members JSON.stringify drops dropped',
      { before: 'ćirilica ђ "q" \\ \n', audioData: Uint8Array.of(7, 200), skipped: undefined, after: { n: [1.5, null] } },
    ],
    ['two byte arrays', { a: Uint8Array.of(1), b: Uint8Array.of(2, 3) }],
  ])('writes what JSON.stringify of the plain array writes: %s', (_, args) => {
    const text = requestText(42, 'transcribe_audio_unified', args as Record<string, unknown>);
    expect(text).toBe(viaStringify(42, 'transcribe_audio_unified', args as Record<string, unknown>));
  });

  it('writes a long recording byte for byte, and only its bytes (not the rest of its buffer)', () => {
    const buffer = new Uint8Array(512 * 1024 + 10);
    let seed = 12345;
    for (let i = 0; i < buffer.length; i++) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      buffer[i] = seed >> 16;
    }
    const recording = buffer.subarray(5, buffer.length - 5);
    const text = requestText(7, 'transcribe_audio_unified', { audioData: recording });
    const [id, command, json] = text.split('\n');
    expect([id, command]).toEqual(['7', 'transcribe_audio_unified']);
    const decoded = (JSON.parse(json) as { audioData: number[] }).audioData;
    expect(decoded.length).toBe(recording.length);
    const firstDifference = decoded.findIndex((b, i) => b !== recording[i]);
    expect(firstDifference).toBe(-1);
  });
});
