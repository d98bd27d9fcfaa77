/*
 * Walks the track fragments of one moof and hands the wanted track's samples to the collector with
 * their offset, size, time and duration. A fragment's tfhd is laid over the track's defaults and
 * decides the base for data offsets; its runs are then read in box order, because data position
 * and time carry over from one run to the next. The collector is the state shared between calls:
 * it supplies the start time where no tfdt does, and tells when the file's cut end was reached.
 * After an error, the packets added so far stay in it.
 */
#include "recording_format/mp4_fragments.h"

#include "recording_format/byte_reader.h"

namespace velmora::recording_format {

namespace {

// tfhd flags
constexpr std::uint32_t kBaseDataOffset = 0x1;
constexpr std::uint32_t kDescriptionIndex = 0x2;
constexpr std::uint32_t kDefaultDuration = 0x8;
constexpr std::uint32_t kDefaultSize = 0x10;
constexpr std::uint32_t kDefaultFlags = 0x20;
constexpr std::uint32_t kDefaultBaseIsMoof = 0x20000;
// trun flags
constexpr std::uint32_t kDataOffset = 0x1;
constexpr std::uint32_t kFirstSampleFlags = 0x4;
constexpr std::uint32_t kSampleDuration = 0x100;
constexpr std::uint32_t kSampleSize = 0x200;
constexpr std::uint32_t kSampleFlags = 0x400;
constexpr std::uint32_t kCompositionOffset = 0x800;

struct TrackFragmentHeader {
    std::uint32_t track_id = 0;
    std::uint32_t flags = 0;
    std::uint64_t base_data_offset = 0;
    // Starts as a copy of the track's defaults; tfhd replaces just the values whose flags are set.
    FragmentDefaults defaults;
};

std::expected<TrackFragmentHeader, std::string> read_tfhd(std::span<const std::uint8_t> body,
                                                          const FragmentDefaults& track_defaults) {
    ByteReader reader(body);
    TrackFragmentHeader header{.defaults = track_defaults};
    // The top byte is the box's version; the flags are the lower 24 bits.
    header.flags = reader.u32() & 0xFFFFFF;
    header.track_id = reader.u32();
    if (header.flags & kBaseDataOffset) {
        header.base_data_offset = reader.u64();
    }
    // The optional fields lie one after another in this order, so one that is not used must still
    // be skipped or the later ones would be read from the wrong bytes.
    if (header.flags & kDescriptionIndex) {
        reader.skip(4);
    }
    if (header.flags & kDefaultDuration) {
        header.defaults.duration = reader.u32();
    }
    if (header.flags & kDefaultSize) {
        header.defaults.size = reader.u32();
    }
    if (header.flags & kDefaultFlags) {
        reader.skip(4);
    }
    // One check covers all the reads above, so no value may be used before it.
    if (!reader.ok()) {
        return std::unexpected(std::string("a 'tfhd' box is cut off"));
    }
    return header;
}

// One run of samples from `data` on; answers where its data ends.
std::expected<std::uint64_t, std::string> read_trun(std::span<const std::uint8_t> body,
                                                    std::uint64_t base, std::uint64_t data,
                                                    const FragmentDefaults& defaults,
                                                    std::uint64_t& time, PacketCollector& packets) {
    // `time` belongs to the caller and moves on with each packet added, so the next run continues
    // from it; the data position goes back as the result instead.
    ByteReader reader(body);
    const std::uint32_t flags = reader.u32() & 0xFFFFFF;
    const std::uint32_t count = reader.u32();
    if (flags & kDataOffset) {
        // The offset is signed. Widening it through 64 bits keeps the sign, so the unsigned sum
        // also goes backwards: base 1000 and offset -200 give 800. A result below zero wraps to a
        // huge offset, which `packets` refuses.
        const auto relative = static_cast<std::int32_t>(reader.u32());
        data = base + static_cast<std::uint64_t>(static_cast<std::int64_t>(relative));
    }
    if (flags & kFirstSampleFlags) {
        reader.skip(4);
    }
    // Bytes each sample takes in this box: with a duration and a size it is 8, so 100 bytes left
    // allow at most 12 samples. Dividing avoids the overflow that multiplying by `count` could
    // bring. With no fields per sample, the box's length sets no limit on `count`.
    std::size_t per_sample = 0;
    for (const auto field : {kSampleDuration, kSampleSize, kSampleFlags, kCompositionOffset}) {
        per_sample += (flags & field) ? 4 : 0;
    }
    if (!reader.ok() || (per_sample > 0 && count > reader.remaining() / per_sample)) {
        return std::unexpected(std::string("a 'trun' box is cut off"));
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t duration = (flags & kSampleDuration) ? reader.u32() : defaults.duration;
        const std::uint32_t size = (flags & kSampleSize) ? reader.u32() : defaults.size;
        reader.skip(((flags & kSampleFlags) ? 4 : 0) + ((flags & kCompositionOffset) ? 4 : 0));
        // `packets` refuses an empty sample or one past the file, which also ends a hostile
        // count of default-sized samples.
        if (auto added = packets.add(data, size, time, duration); !added) {
            return std::unexpected(added.error());
        }
        // `add` has already counted this sample's duration as lost, so only those after it remain:
        // in a run of 10 cut at i = 6, `rest` is 3. A run that begins after the cut comes here
        // with its first sample.
        if (packets.cut()) {
            // The rest of the run lies past the file's cut end: only its time is counted, read
            // from the box (whose size bounds the loop) or multiplied out from the default.
            const std::uint32_t rest = count - i - 1;
            if (flags & kSampleDuration) {
                for (std::uint32_t r = 0; r < rest; ++r) {
                    packets.count_cut(reader.u32());
                    // The duration comes first in an entry, so the rest of it is skipped;
                    // `per_sample` is at least 4 here.
                    reader.skip(per_sample - 4);
                }
            } else {
                // Widened before multiplying, as the product may not fit into 32 bits.
                packets.count_cut(std::uint64_t{rest} * defaults.duration);
            }
            // The position no longer matters: once cut, the collector counts durations without
            // looking at offsets.
            return data;
        }
        data += size;
        time += duration;
    }
    return data;
}

}  // namespace

std::expected<void, std::string> read_fragment(std::span<const std::uint8_t> file, const Box& moof,
                                               std::uint32_t track_id,
                                               const FragmentDefaults& track_defaults,
                                               PacketCollector& packets) {
    const auto trafs = read_children(file, moof);
    if (!trafs) {
        return std::unexpected(trafs.error());
    }
    // Without an explicit base, the first track fragment's data offsets count from the moof
    // and each later one's from where the previous one's data ended.
    std::uint64_t data_end = moof.start;
    for (const Box& traf : *trafs) {
        if (traf.type != fourcc("traf")) {
            continue;
        }
        const auto boxes = read_children(file, traf);
        if (!boxes) {
            return std::unexpected(boxes.error());
        }
        const Box* tfhd = find_box(*boxes, fourcc("tfhd"));
        if (tfhd == nullptr) {
            return std::unexpected(std::string("a track fragment has no 'tfhd' box"));
        }
        const auto header = read_tfhd(tfhd->body(file), track_defaults);
        if (!header) {
            return std::unexpected(header.error());
        }
        // An explicit base wins over the moof flag, and that over the running position. With the
        // moof at 5000 and `data_end` at 9000, a run's offset of 100 means 5100 with the moof flag
        // and 9100 with neither.
        const std::uint64_t base = (header->flags & kBaseDataOffset)      ? header->base_data_offset
                                   : (header->flags & kDefaultBaseIsMoof) ? moof.start
                                                                          : data_end;
        // Without a tfdt the fragment follows on from the last packet collected, including those
        // of earlier fragments.
        std::uint64_t time = packets.next_time();
        if (const Box* tfdt = find_box(*boxes, fourcc("tfdt"))) {
            ByteReader reader(tfdt->body(file));
            // Version 1 stores the time in 64 bits, other versions in 32.
            const bool wide = reader.u8() == 1;
            reader.skip(3);
            time = reader.sized(wide);
            if (!reader.ok()) {
                return std::unexpected(std::string("a 'tfdt' box is cut off"));
            }
        }
        // A run without its own data offset starts where the one before it ended: three samples of
        // 100 bytes from 2000 on put the next run at 2300.
        std::uint64_t data = base;
        for (const Box& trun : *boxes) {
            if (trun.type != fourcc("trun")) {
                continue;
            }
            if (header->track_id != track_id) {
                break;  // another track's data
            }
            auto end = read_trun(trun.body(file), base, data, header->defaults, time, packets);
            if (!end) {
                return std::unexpected(end.error());
            }
            data = *end;
        }
        data_end = data;
    }
    return {};
}

}  // namespace velmora::recording_format
