// Records from the native side and the backend behind it are read by the shape the page shows.
// A value of another type is absent, so one odd field can never stop a view from rendering; the
// reading names each such value (its path and type, never the value: it may be an e-mail
// address) so the caller can log them once.

export type Fields = Readonly<Record<string, unknown>>;

// What a backend serialising decimals as text sends for a number ("1.5", "10", "1E+1").
const NUMERIC_TEXT = /^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$/;

function kindOf(value: unknown): string {
  if (Array.isArray(value)) return 'array';
  if (typeof value === 'string') return 'text';
  return typeof value;
}

export function isFields(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** One reading of one answer; null and missing values are absent without a note. */
export class RecordReading {
  readonly odd: string[] = [];

  record(value: unknown, path: string): Fields | null {
    if (value == null) return null;
    return isFields(value) ? value : this.note(value, path);
  }

  list(value: unknown, path: string): readonly unknown[] {
    if (value == null) return [];
    return Array.isArray(value) ? value : (this.note(value, path) ?? []);
  }

  /** A finite number, also when it comes as a numeric text. */
  number(value: unknown, path: string): number | null {
    if (value == null) return null;
    if (typeof value === 'number' && Number.isFinite(value)) return value;
    if (typeof value === 'string' && NUMERIC_TEXT.test(value.trim())) {
      const parsed = Number(value.trim());
      if (Number.isFinite(parsed)) return parsed;
    }
    return this.note(value, path);
  }

  text(value: unknown, path: string): string | null {
    if (value == null) return null;
    return typeof value === 'string' ? value : this.note(value, path);
  }

  flag(value: unknown, path: string): boolean | null {
    if (value == null) return null;
    return typeof value === 'boolean' ? value : this.note(value, path);
  }

  /** Writes the odd values on one error line after `lead`; nothing when every value fitted. */
  logOdd(lead: string): void {
    if (this.odd.length > 0) console.error(lead, this.odd.join(', '));
  }

  private note(value: unknown, path: string): null {
    this.odd.push(`${path}: ${kindOf(value)}`);
    return null;
  }
}
