// One request as the native side reads it.
//
// A request without byte arrays is the text "id\ncommand\njson-args", posted as a script
// message. The engine's script messages cannot carry bytes (a Uint8Array arrives as an object
// with a member per byte and takes seconds per megabyte to post; an ArrayBuffer arrives empty),
// so a request whose arguments hold Uint8Arrays (a recording, up to 25 MiB) is posted as one
// binary body to POSTED_CALL_PATH on the app's own origin:
//   [requestLength,["key",length],...]\n   the layout, JSON on one line
//   id\ncommand\n{json of the other arguments}   requestLength bytes of UTF-8
//   the bytes of each listed key, in order
// The body must be bytes: WebKitGTK crashes the program when it reads a Blob posted to its own
// scheme. The native side opens only a body posted with POSTED_CALL_CONTENT_TYPE, a type no Blob
// (whose type is lower-cased) or form comes with on its own.

export const POSTED_CALL_PATH = '/__bridge__/call';
export const POSTED_CALL_CONTENT_TYPE = 'application/x-Velmora-call';

const encoder = new TextEncoder();

export function requestMessage(
  id: number,
  command: string,
  args: Record<string, unknown>,
): string | Uint8Array<ArrayBuffer> {
  const entries = Object.entries(args);
  const arrays = entries.filter((entry): entry is [string, Uint8Array] => entry[1] instanceof Uint8Array);
  if (arrays.length === 0) return `${id}\n${command}\n${JSON.stringify(args)}`;

  // The other members go through JSON.stringify as always: same order, the same ones left out.
  const others = Object.fromEntries(entries.filter(([, value]) => !(value instanceof Uint8Array)));
  const request = encoder.encode(`${id}\n${command}\n${JSON.stringify(others)}`);
  const layout = encoder.encode(
    `${JSON.stringify([request.length, ...arrays.map(([key, bytes]) => [key, bytes.length])])}\n`,
  );
  const size = arrays.reduce((total, [, bytes]) => total + bytes.length, layout.length + request.length);
  const body = new Uint8Array(size);
  body.set(layout, 0);
  body.set(request, layout.length);
  let at = layout.length + request.length;
  for (const [, bytes] of arrays) {
    body.set(bytes, at);
    at += bytes.length;
  }
  return body;
}
