import { describe, expect, it } from 'vitest';
import { recorderOptions } from './recorderFormat';

describe('recorder format', () => {
  it.each([
    ['a browser that records WebM', ['audio/webm', 'audio/webm;codecs=opus', 'audio/mp4;codecs=opus'], { mimeType: 'audio/webm;codecs=opus' }],
    [
      'WebKitGTK: MP4 only',
      ['audio/mp4', 'audio/mp4;codecs=mp4a', 'audio/mp4;codecs=opus'],
      { mimeType: 'audio/mp4;codecs=opus' },
    ],
    ['WebM without Opus is not asked for', ['audio/webm', 'audio/webm;codecs=vorbis'], {}],
    ['MP4 with AAC only: the default', ['audio/mp4', 'audio/mp4;codecs=mp4a'], {}],
    ['nothing supported', [], {}],
  ])('%s', (_name, supported, expected) => {
    expect(recorderOptions((type) => supported.includes(type))).toEqual(expected);
  });

  it('takes the default when the engine cannot be asked', () => {
    expect(recorderOptions(undefined)).toEqual({});
    expect(
      recorderOptions(() => {
        throw new Error('not implemented');
      }),
    ).toEqual({});
  });
});
