// The text of one request as the native side reads it: "id\ncommand\njson-args".
//
// A recording goes over as a JSON array of numbers, up to 25 MiB of bytes and about 89 MB of
// text. Array.from and JSON.stringify would make a JS number per byte, then a string per
// number; here a Uint8Array argument is written digit by digit into one buffer together with
// the rest of the request, and the buffer becomes the request text in one decode. The text is
// the same JSON.stringify would write for Array.from of the bytes.

const COMMA = 0x2c;
const ZERO = 0x30;

function hasBytes(args: Record<string, unknown>): boolean {
  return Object.values(args).some((value) => value instanceof Uint8Array);
}

/** Writes `[b,b,...]` at `at`; answers the position after it. */
function writeByteArray(bytes: Uint8Array, out: Uint8Array, at: number): number {
  out[at++] = 0x5b; // [
  for (let i = 0; i < bytes.length; i++) {
    if (i > 0) out[at++] = COMMA;
    const b = bytes[i];
    if (b >= 100) {
      const hundreds = (b / 100) | 0;
      const rest = b - hundreds * 100;
      const tens = (rest / 10) | 0;
      out[at++] = ZERO + hundreds;
      out[at++] = ZERO + tens;
      out[at++] = ZERO + rest - tens * 10;
    } else if (b >= 10) {
      const tens = (b / 10) | 0;
      out[at++] = ZERO + tens;
      out[at++] = ZERO + b - tens * 10;
    } else {
      out[at++] = ZERO + b;
    }
  }
  out[at++] = 0x5d; // ]
  return at;
}

export function requestText(id: number, command: string, args: Record<string, unknown>): string {
  if (!hasBytes(args)) return `${id}\n${command}\n${JSON.stringify(args)}`;

  // Everything but the byte arrays goes through JSON.stringify as always (keys in the same
  // order, members JSON.stringify would leave out left out), then as UTF-8 into the buffer.
  const pieces: (string | Uint8Array)[] = [`${id}\n${command}\n{`];
  let first = true;
  for (const [key, value] of Object.entries(args)) {
    const text = value instanceof Uint8Array ? null : JSON.stringify(value);
    if (text === undefined) continue;
    pieces.push(`${first ? '' : ','}${JSON.stringify(key)}:`);
    pieces.push(text ?? (value as Uint8Array));
    first = false;
  }
  pieces.push('}');

  const encoder = new TextEncoder();
  let size = 0;
  for (const piece of pieces) size += typeof piece === 'string' ? piece.length * 3 : piece.length * 4 + 2;
  const out = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces) {
    if (typeof piece === 'string') at += encoder.encodeInto(piece, out.subarray(at)).written;
    else at = writeByteArray(piece, out, at);
  }
  return new TextDecoder().decode(out.subarray(0, at));
}
