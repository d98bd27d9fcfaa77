/**
 * How long a recording plays, read from its MP4 boxes (WebKitGTK records fragmented MP4): the
 * audio track's fragments say when each starts and how long its samples last. Other containers,
 * and files without a fragment, answer null. A fragment whose header ends the file is left out;
 * one whose media data is cut short (the engine hands over a long recording so now and then)
 * counts the samples that are there, as the upload will hold them.
 */

interface Box {
  type: string;
  start: number;
  bodyStart: number;
  end: number;
  /** It claims more bytes than the file has left: it ends where the file does. */
  cut?: boolean;
}

/** The boxes of [from, to); with `keepCut`, a last box that runs past `to` is kept, ending there. */
function boxes(view: DataView, from: number, to: number, keepCut = false): Box[] {
  const found: Box[] = [];
  let at = from;
  while (at + 8 <= to) {
    let size = view.getUint32(at);
    let bodyStart = at + 8;
    if (size === 1) {
      if (at + 16 > to) break;
      size = Number(view.getBigUint64(at + 8));
      bodyStart = at + 16;
    } else if (size === 0) {
      size = to - at;
    }
    if (size < bodyStart - at) break;
    const cut = at + size > to;
    if (cut && !keepCut) break;
    const type = String.fromCharCode(
      view.getUint8(at + 4),
      view.getUint8(at + 5),
      view.getUint8(at + 6),
      view.getUint8(at + 7),
    );
    found.push({ type, start: at, bodyStart, end: cut ? to : at + size, cut });
    at += size;
  }
  return found;
}

const child = (view: DataView, parent: Box, type: string) =>
  boxes(view, parent.bodyStart, parent.end).find((b) => b.type === type);

function path(view: DataView, parent: Box | undefined, types: string[]): Box | undefined {
  let box = parent;
  for (const type of types) box = box && child(view, box, type);
  return box;
}

/** The audio track's id and timescale, and the sample duration its fragments default to. */
function audioTrack(view: DataView, moov: Box) {
  for (const trak of boxes(view, moov.bodyStart, moov.end).filter((b) => b.type === 'trak')) {
    const hdlr = path(view, trak, ['mdia', 'hdlr']);
    if (!hdlr || hdlr.bodyStart + 12 > hdlr.end) continue;
    if (view.getUint32(hdlr.bodyStart + 8) !== 0x736f756e /* soun */) continue;
    const tkhd = child(view, trak, 'tkhd');
    const mdhd = path(view, trak, ['mdia', 'mdhd']);
    if (!tkhd || !mdhd) return null;
    const tkhdWide = view.getUint8(tkhd.bodyStart) === 1;
    const mdhdWide = view.getUint8(mdhd.bodyStart) === 1;
    const id = view.getUint32(tkhd.bodyStart + (tkhdWide ? 20 : 12));
    const timescale = view.getUint32(mdhd.bodyStart + (mdhdWide ? 20 : 12));
    let defaultDuration = 0;
    let defaultSize = 0;
    const mvex = child(view, moov, 'mvex');
    for (const trex of mvex ? boxes(view, mvex.bodyStart, mvex.end) : []) {
      if (trex.type === 'trex' && view.getUint32(trex.bodyStart + 4) === id) {
        defaultDuration = view.getUint32(trex.bodyStart + 12);
        defaultSize = view.getUint32(trex.bodyStart + 16);
      }
    }
    return timescale > 0 ? { id, timescale, defaultDuration, defaultSize } : null;
  }
  return null;
}

interface Track {
  id: number;
  defaultDuration: number;
  defaultSize: number;
}

/**
 * When the fragment's audio starts and ends, in the track's time units. With `dataEnd`, the
 * samples whose data runs past it are not counted: the file was cut there.
 */
function fragmentSpan(view: DataView, moof: Box, track: Track, dataEnd = Infinity) {
  for (const traf of boxes(view, moof.bodyStart, moof.end).filter((b) => b.type === 'traf')) {
    const parts = boxes(view, traf.bodyStart, traf.end);
    const tfhd = parts.find((b) => b.type === 'tfhd');
    if (!tfhd || view.getUint32(tfhd.bodyStart + 4) !== track.id) continue;
    const tfhdFlags = view.getUint32(tfhd.bodyStart) & 0xffffff;
    let at = tfhd.bodyStart + 8;
    // Without an explicit base, data offsets count from the moof (as the engine writes them).
    const base = tfhdFlags & 0x1 ? Number(view.getBigUint64(at)) : moof.start;
    at += (tfhdFlags & 0x1 ? 8 : 0) + (tfhdFlags & 0x2 ? 4 : 0);
    const defaultDuration = tfhdFlags & 0x8 ? view.getUint32(at) : track.defaultDuration;
    at += tfhdFlags & 0x8 ? 4 : 0;
    const defaultSize = tfhdFlags & 0x10 ? view.getUint32(at) : track.defaultSize;
    const tfdt = parts.find((b) => b.type === 'tfdt');
    if (!tfdt) return null;
    const start =
      view.getUint8(tfdt.bodyStart) === 1 ? Number(view.getBigUint64(tfdt.bodyStart + 4)) : view.getUint32(tfdt.bodyStart + 4);
    let duration = 0;
    let data = base;
    for (const trun of parts.filter((b) => b.type === 'trun')) {
      const flags = view.getUint32(trun.bodyStart) & 0xffffff;
      const count = view.getUint32(trun.bodyStart + 4);
      at = trun.bodyStart + 8;
      if (flags & 0x1) data = base + view.getInt32(at);
      at += (flags & 0x1 ? 4 : 0) + (flags & 0x4 ? 4 : 0);
      if (!(flags & 0x300)) {
        // Samples of the default size and duration: as many as lie before the cut, counted
        // without visiting each one.
        const before = defaultSize > 0 ? Math.max(0, Math.floor((dataEnd - data) / defaultSize)) : count;
        const kept = Math.min(count, before);
        duration += kept * defaultDuration;
        data += kept * defaultSize;
        if (kept < count) return { start, end: start + duration };
        continue;
      }
      const perSample = [0x100, 0x200, 0x400, 0x800].filter((f) => flags & f).length * 4;
      if (at + count * perSample > trun.end) return null;
      for (let i = 0; i < count; i++, at += perSample) {
        data += flags & 0x200 ? view.getUint32(at + (flags & 0x100 ? 4 : 0)) : defaultSize;
        if (data > dataEnd) return { start, end: start + duration };
        duration += flags & 0x100 ? view.getUint32(at) : defaultDuration;
      }
    }
    return { start, end: start + duration };
  }
  return null;
}

export function recordingSeconds(bytes: Uint8Array): number | null {
  try {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const top = boxes(view, 0, bytes.byteLength, true);
    // Only media data may be cut short; another box cut off is left out.
    if (top.at(-1)?.cut && top.at(-1)?.type !== 'mdat') top.pop();
    const moov = top.find((b) => b.type === 'moov');
    if (top[0]?.type !== 'ftyp' || !moov) return null;
    const track = audioTrack(view, moov);
    if (!track) return null;
    let first = Infinity;
    let last = -Infinity;
    top.forEach((box, i) => {
      // A fragment plays from the media data right after it: one that ends the file has none,
      // and the first of a fragment the engine wrote twice points into the second.
      const data = top[i + 1];
      if (box.type !== 'moof' || data?.type !== 'mdat') return;
      const span = fragmentSpan(view, box, track, data.cut ? bytes.byteLength : Infinity);
      if (!span) return;
      first = Math.min(first, span.start);
      last = Math.max(last, span.end);
    });
    return last > first ? (last - first) / track.timescale : null;
  } catch {
    // A box whose fields run past its end: the file is not one this reads.
    return null;
  }
}
