export interface NoteSections {
  anamneza?: unknown;
  klinickiNalaz?: unknown;
  predlogTerapije?: unknown;
}

const MISSING = 'Nije navedeno.';

function section(value: unknown): string {
  return typeof value === 'string' && value.length > 0 ? value : MISSING;
}

/** The clinical note as the records system expects it, byte for byte. */
export function formatNote(s: NoteSections): string {
  return (
    'Anamneza: ' + section(s.anamneza) + ' \n\n' +
    'Klinički nalaz: ' + section(s.klinickiNalaz) + ' \n\n' +
    'Predlog terapije: ' + section(s.predlogTerapije)
  );
}
