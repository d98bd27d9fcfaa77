// Cleans dictated text before it is typed into another application, whose fields
// often mangle emoji, joiners and odd spacing.

const WHITE_SPACE = '\\t\\n\\u000B\\f\\r \\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000\\uFEFF';

const PICTOGRAPHS = /[\u{1F600}-\u{1F64F}\u{1F300}-\u{1F5FF}\u{1F680}-\u{1F6FF}\u{1F1E0}-\u{1F1FF}\u{2600}-\u{26FF}\u{2700}-\u{27BF}]/gu;
const SUPPLEMENTAL_PICTOGRAPHS = /[\u{1F900}-\u{1F9FF}\u{1FA70}-\u{1FAFF}]/gu;
const NOT_VISIBLE = new RegExp(`[^\\p{L}\\p{N}\\p{P}\\p{S}${WHITE_SPACE}]`, 'gu');
const SPACE_RUNS = new RegExp(`[${WHITE_SPACE}]+`, 'gu');

export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };

function cleanText(text: string): string {
  // Composed first: a letter written as its base and a combining mark (as some text pipelines
  // send "ž") is then the one letter, and only marks that compose with nothing are removed.
  let out = text
    .normalize('NFC')
    .replace(PICTOGRAPHS, '')
    .replace(SUPPLEMENTAL_PICTOGRAPHS, '')
    .replace(NOT_VISIBLE, '');
  out = out.replace(SPACE_RUNS, ' ');
  if (out.startsWith(' ')) out = out.slice(1);
  if (out.endsWith(' ')) out = out.slice(0, -1);
  return out;
}

/** Cleans a text, or every text inside a record (same keys, same order). */
export function sanitizeForInsertion<T extends JsonValue | undefined>(value: T): T {
  if (typeof value === 'string') return cleanText(value) as T;
  if (Array.isArray(value)) return value.map((v) => sanitizeForInsertion(v)) as T;
  if (value !== null && typeof value === 'object') {
    const out: { [key: string]: JsonValue } = {};
    for (const [k, v] of Object.entries(value)) out[k] = sanitizeForInsertion(v);
    return out as T;
  }
  return value;
}
