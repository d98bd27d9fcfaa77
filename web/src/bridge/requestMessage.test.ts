import { describe, expect, it } from 'vitest';
import { requestMessage } from './requestMessage';

const utf8 = (text: string) => Array.from(new TextEncoder().encode(text));

describe('requestMessage', () => {
  it.each([
    ['no arguments', {}, '5\nget_recording_status\n{}'],
    ['plain members', { key: 'summarization_enabled', n: [1.5, null] }, '5\nc\n{"key":"summarization_enabled","n":[1.5,null]}'],
    ['a plain array of numbers stays JSON', { audioData: [1, 2, 3] }, '5\nc\n{"audioData":[1,2,3]}'],
  ])('is the text id, command, JSON without byte arrays: %s', (_, args, text) => {
    const command = text.split('\n')[1];
    expect(requestMessage(5, command, args)).toBe(text);
  });

  it('puts byte arrays after the request as raw bytes, listed by key and length', () => {
    const body = requestMessage(7, 'transcribe_audio_unified', {
      before: 'č "q"\n',
      audioData: Uint8Array.of(0, 255, 10, 0x0a),
      skipped: undefined,
      after: { n: 1 },
    });
    expect(body).toBeInstanceOf(Uint8Array);
    const request = '7\ntranscribe_audio_unified\n{"before":"č \\"q\\"\\n","after":{"n":1}}';
    expect(Array.from(body as Uint8Array)).toEqual([
      ...utf8(`[${utf8(request).length},["audioData",4]]\n`),
      ...utf8(request),
      0, 255, 10, 0x0a,
    ]);
  });

  it('sends only the bytes of a view, several arrays in argument order, and empty ones', () => {
    const buffer = Uint8Array.from({ length: 64 }, (_, i) => i);
    const body = requestMessage(1, 'c', { a: buffer.subarray(10, 13), empty: new Uint8Array(0), b: Uint8Array.of(200) });
    expect(Array.from(body as Uint8Array)).toEqual([
      ...utf8('[6,["a",3],["empty",0],["b",1]]\n1\nc\n{}'),
      10, 11, 12,
      200,
    ]);
  });
});
