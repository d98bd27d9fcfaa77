/*
 * Turns an unfragmented track's sample table into packets by walking several tables side by side:
 * chunk offsets, samples per chunk, sample sizes and durations. Each table has its own reader that
 * only moves forward, so every entry must be consumed exactly when its chunk or sample is reached.
 * The count in stsz is the measure: the chunks must hold exactly that many samples. After an
 * error, the packets already added stay in the collector.
 */
#include "recording_format/mp4_sample_table.h"

#include "recording_format/byte_reader.h"

namespace velmora::recording_format {

namespace {

// A full box's body after its version and flags, with its entry count checked against the
// bytes left for `entry_bytes`-byte entries, so a hostile count cannot make a huge table.
struct EntryList {
    ByteReader reader;
    std::uint32_t count = 0;
    std::uint8_t version = 0;
};

// Takes the result of find_box as it is, since a null box becomes an error naming `name`. On
// success the reader stands at the first entry. `entry_bytes` must not be 0, as it is a divisor.
std::expected<EntryList, std::string> entry_list(std::span<const std::uint8_t> file, const Box* box,
                                                 const char* name, std::size_t entry_bytes,
                                                 std::size_t fields_before_count = 0) {
    if (box == nullptr) {
        return std::unexpected(std::string("the sample table has no '") + name + "' box");
    }
    EntryList list{ByteReader(box->body(file))};
    list.version = list.reader.u8();
    list.reader.skip(3 + fields_before_count);
    list.count = list.reader.u32();
    // With 30 bytes left and 12-byte entries, a count of 2 passes and 3 is refused. The loops
    // below rely on this and read entries without checking the reader again.
    if (!list.reader.ok() || list.count > list.reader.remaining() / entry_bytes) {
        return std::unexpected(std::string("the '") + name + "' box is cut off");
    }
    return list;
}

}  // namespace

std::expected<void, std::string> read_sample_table(std::span<const std::uint8_t> file,
                                                   const Box& stbl, PacketCollector& packets) {
    const auto boxes = read_children(file, stbl);
    if (!boxes) {
        return std::unexpected(boxes.error());
    }

    // Sizes: one for all samples, or a table of them.
    const Box* stsz = find_box(*boxes, fourcc("stsz"));
    if (stsz == nullptr) {
        return std::unexpected(std::string("the sample table has no 'stsz' box"));
    }
    ByteReader sizes(stsz->body(file));
    sizes.skip(4);
    const std::uint32_t common_size = sizes.u32();
    const std::uint32_t sample_count = sizes.u32();
    // The table of sizes is only there when the common size is 0. Otherwise the box cannot bound
    // the count, and the collector's limit on total bytes does.
    if (!sizes.ok() || (common_size == 0 && sample_count > sizes.remaining() / 4)) {
        return std::unexpected(std::string("the 'stsz' box is cut off"));
    }
    // Returns before the other tables are looked up, so here they may be absent or empty.
    if (sample_count == 0) {
        return {};  // a fragmented file lists its packets in its fragments
    }

    auto stts = entry_list(file, find_box(*boxes, fourcc("stts")), "stts", 8);
    auto stsc = entry_list(file, find_box(*boxes, fourcc("stsc")), "stsc", 12);
    if (!stts) {
        return std::unexpected(stts.error());
    }
    if (!stsc) {
        return std::unexpected(stsc.error());
    }
    // co64 is preferred if present. Its entries are 8 bytes against stco's 4, so `wide_offsets`
    // must follow the same choice.
    const Box* co64 = find_box(*boxes, fourcc("co64"));
    auto chunks = co64 != nullptr ? entry_list(file, co64, "co64", 8)
                                  : entry_list(file, find_box(*boxes, fourcc("stco")), "stco", 4);
    if (!chunks) {
        return std::unexpected(chunks.error());
    }
    const bool wide_offsets = co64 != nullptr;

    // Durations come in runs of equal ones.
    std::uint32_t run_left = 0;
    std::uint32_t run_duration = 0;
    std::uint32_t runs_left = stts->count;
    std::uint64_t time = packets.next_time();

    std::uint32_t sample = 0;
    // stsc's runs: from chunk `first` on, each chunk holds `per_chunk` samples.
    if (stsc->count == 0 || stsc->reader.u32() != 1) {
        return std::unexpected(std::string("the 'stsc' box does not start at the first chunk"));
    }
    std::uint32_t per_chunk = stsc->reader.u32();
    stsc->reader.skip(4);  // sample description index
    std::uint32_t stsc_left = stsc->count - 1;
    // Only the next run's first chunk is read ahead; its other fields wait until that chunk comes.
    // Runs (1, 3 samples) and (5, 2 samples) give chunks 1 to 4 three samples each and those from
    // 5 on two.
    std::uint32_t next_first = stsc_left > 0 ? stsc->reader.u32() : 0;
    for (std::uint32_t chunk = 1; chunk <= chunks->count && sample < sample_count; ++chunk) {
        if (stsc_left > 0 && chunk == next_first) {
            per_chunk = stsc->reader.u32();
            stsc->reader.skip(4);
            --stsc_left;
            next_first = stsc_left > 0 ? stsc->reader.u32() : 0;
            // The run change is found by equality, so a start at or before the current chunk would
            // never match and the remaining runs would be silently ignored.
            if (stsc_left > 0 && next_first <= chunk) {
                return std::unexpected(std::string("the 'stsc' box's chunks go backwards"));
            }
        }
        std::uint64_t offset = chunks->reader.sized(wide_offsets);
        // The loop condition keeps `sample` below `sample_count`, so the subtraction cannot wrap.
        // The check also keeps the size reads below within the stsz table.
        if (per_chunk > sample_count - sample) {
            return std::unexpected(std::string("a chunk holds more samples than the file has"));
        }
        for (std::uint32_t i = 0; i < per_chunk; ++i, ++sample) {
            // With runs of 0 samples and then 2 samples of 960, the first is passed over and both
            // samples last 960.
            while (run_left == 0) {  // empty runs are skipped
                if (runs_left == 0) {
                    return std::unexpected(std::string("the 'stts' box lists too few samples"));
                }
                run_left = stts->reader.u32();
                run_duration = stts->reader.u32();
                --runs_left;
            }
            --run_left;
            const std::uint32_t size = common_size != 0 ? common_size : sizes.u32();
            if (auto added = packets.add(offset, size, time, run_duration); !added) {
                return added;
            }
            // Samples lie back to back within a chunk; the next chunk starts again from its own
            // offset.
            offset += size;
            time += run_duration;
        }
    }
    // Only too few can arrive here, when the chunks run out early; too many were refused above.
    if (sample != sample_count) {
        return std::unexpected("the chunks hold " + std::to_string(sample) + " of " +
                               std::to_string(sample_count) + " samples");
    }
    return {};
}

}  // namespace velmora::recording_format
