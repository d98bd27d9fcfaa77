import { describe, expect, it } from 'vitest';
import { formatNote } from './noteTemplate';
import { sanitizeForInsertion } from './sanitize';

describe('sanitizeForInsertion', () => {
  it.each([
    ['emoji between words and trailing white space', 'Pacijent 😀 kašlje  \n\n \t', 'Pacijent kašlje'],
    ['keycap sequence keeps the digit', '1\u{FE0F}\u{20E3} tableta', '1 tableta'],
    // A letter written as its base and a combining mark is kept as the one precomposed letter;
    // marks that compose with nothing still go.
    [
      'decomposed Latin letters are composed',
      'Pacijent z\u030Cali na bol c\u030Cetiri dana, s\u030Cuplja',
      'Pacijent žali na bol četiri dana, šuplja',
    ],
    ['decomposed capitals and ć are composed', 'C\u0301Z\u030C c\u0301 S\u030C', 'ĆŽ ć Š'],
    ['decomposed Cyrillic letters are composed', '\u0438\u0306 \u0435\u0308 \u0415\u0300', '\u0439 \u0451 \u0400'],
    ['a variation selector after a letter goes', 'a\u{FE0F}b\u{FE0E}', 'ab'],
    ['a keycap mark after a letter goes', 'x\u{20E3} y', 'x y'],
    ['a lone combining mark goes', '\u030C pregled \u0301', 'pregled'],
    ['a mark that composes with nothing after a letter goes', 'q\u030C', 'q'],
    ['precomposed letters stay', 'Klinički šđčćž', 'Klinički šđčćž'],
    ['regional-indicator flag disappears', 'Srbija 🇷🇸!', 'Srbija !'],
    ['ZWJ family sequence disappears', 'a 👨\u200D👩\u200D👧 b', 'a b'],
    ['NBSP and other listed spaces collapse', 'a\u00A0\u2003\u3000b\uFEFFc', 'a b c'],
    ['soft hyphen and control characters go', 'pre\u00ADgled\u0007', 'pregled'],
    ['star U+2B50 and euro sign stay', 'ocena ⭐ 5 €', 'ocena ⭐ 5 €'],
    ['miscellaneous symbols range goes (U+2600-27BF)', '☀ sunce ✂', 'sunce'],
    ['supplemental pictographs go', '🤒 temperatura 🩺', 'temperatura'],
    ['private use goes', 'x\uE000y', 'xy'],
    ['only white space becomes empty', ' \n\t ', ''],
  ])('%s', (_name, input, expected) => {
    expect(sanitizeForInsertion(input)).toBe(expected);
  });

  it('cleans records key by key, nested ones included, and passes other values through', () => {
    const cleaned = sanitizeForInsertion({ b: ' x 😀 ', a: { c: 'y\u200D' }, n: 3, t: true, z: null });
    expect(cleaned).toEqual({ b: 'x', a: { c: 'y' }, n: 3, t: true, z: null });
    expect(Object.keys(cleaned as object)).toEqual(['b', 'a', 'n', 't', 'z']);
    expect(sanitizeForInsertion(12.5)).toBe(12.5);
    expect(sanitizeForInsertion(null)).toBeNull();
  });
});

describe('formatNote', () => {
  it('joins the three sections byte for byte', () => {
    const note = formatNote({ anamneza: 'Kašalj.', klinickiNalaz: 'Uredan.', predlogTerapije: 'Mirovanje.' });
    expect(note).toBe('Anamneza: Kašalj. \n\nKlinički nalaz: Uredan. \n\nPredlog terapije: Mirovanje.');
    expect(note.includes('\r')).toBe(false);
    expect(note.codePointAt(note.indexOf('Klinič') + 5)).toBe(0x010d);
  });

  it('reads "Nije navedeno." for empty or absent sections', () => {
    expect(formatNote({ anamneza: '', predlogTerapije: 'X' })).toBe(
      'Anamneza: Nije navedeno. \n\nKlinički nalaz: Nije navedeno. \n\nPredlog terapije: X',
    );
  });
});
