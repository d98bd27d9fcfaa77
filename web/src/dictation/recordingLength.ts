/**
 * How long a recording plays, read from its MP4 boxes (WebKitGTK records fragmented MP4): the
 * audio track's fragments say when each starts and how long its samples last. Other containers,
 * and files without a fragment, answer null. A fragment cut off at the end is left out.
 */

interface Box {
  type: string;
  start: number;
  bodyStart: number;
  end: number;
}

function boxes(view: DataView, from: number, to: number): Box[] {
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
    if (size < bodyStart - at || at + size > to) break;
    const type = String.fromCharCode(
      view.getUint8(at + 4),
      view.getUint8(at + 5),
      view.getUint8(at + 6),
      view.getUint8(at + 7),
    );
    found.push({ type, start: at, bodyStart, end: at + size });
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
    const mvex = child(view, moov, 'mvex');
    for (const trex of mvex ? boxes(view, mvex.bodyStart, mvex.end) : []) {
      if (trex.type === 'trex' && view.getUint32(trex.bodyStart + 4) === id) {
        defaultDuration = view.getUint32(trex.bodyStart + 12);
      }
    }
    return timescale > 0 ? { id, timescale, defaultDuration } : null;
  }
  return null;
}

/** When the fragment's audio starts and ends, in the track's time units. */
function fragmentSpan(view: DataView, moof: Box, track: { id: number; defaultDuration: number }) {
  for (const traf of boxes(view, moof.bodyStart, moof.end).filter((b) => b.type === 'traf')) {
    const parts = boxes(view, traf.bodyStart, traf.end);
    const tfhd = parts.find((b) => b.type === 'tfhd');
    if (!tfhd || view.getUint32(tfhd.bodyStart + 4) !== track.id) continue;
    const tfhdFlags = view.getUint32(tfhd.bodyStart) & 0xffffff;
    let at = tfhd.bodyStart + 8 + (tfhdFlags & 0x1 ? 8 : 0) + (tfhdFlags & 0x2 ? 4 : 0);
    const defaultDuration = tfhdFlags & 0x8 ? view.getUint32(at) : track.defaultDuration;
    const tfdt = parts.find((b) => b.type === 'tfdt');
    if (!tfdt) return null;
    const start =
      view.getUint8(tfdt.bodyStart) === 1 ? Number(view.getBigUint64(tfdt.bodyStart + 4)) : view.getUint32(tfdt.bodyStart + 4);
    let duration = 0;
    for (const trun of parts.filter((b) => b.type === 'trun')) {
      const flags = view.getUint32(trun.bodyStart) & 0xffffff;
      const count = view.getUint32(trun.bodyStart + 4);
      if (!(flags & 0x100)) {
        duration += count * defaultDuration;
        continue;
      }
      at = trun.bodyStart + 8 + (flags & 0x1 ? 4 : 0) + (flags & 0x4 ? 4 : 0);
      const perSample = [0x100, 0x200, 0x400, 0x800].filter((f) => flags & f).length * 4;
      if (at + count * perSample > trun.end) return null;
      for (let i = 0; i < count; i++, at += perSample) duration += view.getUint32(at);
    }
    return { start, end: start + duration };
  }
  return null;
}

export function recordingSeconds(bytes: Uint8Array): number | null {
  try {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const top = boxes(view, 0, bytes.byteLength);
    const moov = top.find((b) => b.type === 'moov');
    if (top[0]?.type !== 'ftyp' || !moov) return null;
    const track = audioTrack(view, moov);
    if (!track) return null;
    let first = Infinity;
    let last = -Infinity;
    top.forEach((box, i) => {
      // A fragment that ends the file has no media data after it: nothing of it plays.
      if (box.type !== 'moof' || i + 1 === top.length) return;
      const span = fragmentSpan(view, box, track);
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
