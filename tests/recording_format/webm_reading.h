/*
 * Turns WebM bytes into a flat WebmContents with one recursive walk over the elements. read_webm
 * starts walk with a cluster time of zero; walk reads an ID and a size through Cursor, cuts out
 * the body, then descends into it, stores its value or skips it. The result and the cluster time
 * are passed by reference through all levels, so a block takes the last timestamp read before it.
 */
#pragma once

// Reads back what the WebM writer wrote, element by element, so tests see the track's set-up and
// every block with its time as a player computes it (cluster time + signed 16-bit offset).

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::test_support {

struct WebmBlock {
    std::int64_t milliseconds = 0;
    std::vector<std::uint8_t> payload;
};

struct WebmContents {
    std::string doc_type;
    std::string codec_id;
    std::vector<std::uint8_t> codec_private;
    std::optional<std::uint64_t> codec_delay;
    std::optional<std::uint64_t> channels;
    // Taken as stored, so it is in milliseconds only if the file's time unit is one millisecond;
    // it stays empty unless the element has eight bytes.
    std::optional<double> duration_ms;
    int clusters = 0;
    std::vector<WebmBlock> blocks;
};

namespace webm_detail {

struct Cursor {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    bool failed = false;

    // A variable-length integer; IDs keep their length marker, sizes lose it.
    std::uint64_t vint(bool keep_marker) {
        // A zero first byte has no length marker in it; refusing it keeps the length below between
        // 1 and 8.
        if (at >= bytes.size() || bytes[at] == 0) {
            failed = true;
            return 0;
        }
        const int length = std::countl_zero(bytes[at]) + 1;
        if (at + static_cast<std::size_t>(length) > bytes.size()) {
            failed = true;
            return 0;
        }
        // Bytes 0x42 0x86 have one leading zero bit, so the length is 2: with the marker they read
        // as 0x4286, without it 0x42 & 0x3F gives 0x02 and the result is 0x0286.
        std::uint64_t value = keep_marker ? bytes[at] : (bytes[at] & (0xFF >> length));
        for (int i = 1; i < length; ++i) {
            value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
        }
        at += static_cast<std::size_t>(length);
        return value;
    }
};

// Big-endian, so 0x01 0x2C gives 300; an empty body gives 0, and past eight bytes the leading ones
// are shifted out.
inline std::uint64_t unsigned_value(std::span<const std::uint8_t> body) {
    std::uint64_t value = 0;
    for (const auto byte : body) {
        value = (value << 8) | byte;
    }
    return value;
}

inline bool walk(std::span<const std::uint8_t> bytes, WebmContents& out, std::int64_t& cluster_ms) {
    Cursor cursor{bytes};
    while (cursor.at < bytes.size()) {
        const auto id = cursor.vint(true);
        const auto size = cursor.vint(false);
        // The subtraction cannot wrap, because vint never moves past the end.
        if (cursor.failed || size > bytes.size() - cursor.at) {
            return false;
        }
        const auto body = bytes.subspan(cursor.at, static_cast<std::size_t>(size));
        cursor.at += static_cast<std::size_t>(size);
        switch (id) {
            case 0x1A45DFA3:  // EBML
            case 0x18538067:  // Segment
            case 0x1549A966:  // Info
            case 0x1654AE6B:  // Tracks
            case 0xAE:        // TrackEntry
            case 0xE1:        // Audio
                if (!walk(body, out, cluster_ms)) {
                    return false;
                }
                break;
            case 0x1F43B675:  // Cluster
                ++out.clusters;
                if (!walk(body, out, cluster_ms)) {
                    return false;
                }
                break;
            case 0xE7:  // cluster Timestamp
                cluster_ms = static_cast<std::int64_t>(unsigned_value(body));
                break;
            case 0xA3: {  // SimpleBlock: track, signed 16-bit offset, flags, frame
                // 0x81 is the number 1 in one-byte form, so a block of another track fails the
                // whole read; a block of just four bytes has an empty frame and passes.
                if (body.size() < 4 || body[0] != 0x81) {
                    return false;
                }
                // Offset bytes 0xFF 0xF6 become -10, so in a cluster at 1000 the block lies at
                // 990.
                const auto offset = static_cast<std::int16_t>((body[1] << 8) | body[2]);
                out.blocks.push_back({cluster_ms + offset, {body.begin() + 4, body.end()}});
                break;
            }
            case 0x4282:
                out.doc_type.assign(body.begin(), body.end());
                break;
            case 0x86:
                out.codec_id.assign(body.begin(), body.end());
                break;
            case 0x63A2:
                out.codec_private.assign(body.begin(), body.end());
                break;
            case 0x56AA:
                out.codec_delay = unsigned_value(body);
                break;
            case 0x9F:
                out.channels = unsigned_value(body);
                break;
            case 0x4489:
                if (body.size() == 8) {
                    out.duration_ms = std::bit_cast<double>(unsigned_value(body));
                }
                break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace webm_detail

// Nullopt where the elements do not nest properly.
inline std::optional<WebmContents> read_webm(std::span<const std::uint8_t> webm) {
    WebmContents contents;
    std::int64_t cluster_ms = 0;
    // Empty input passes, as the loop never runs, and gives default contents.
    if (!webm_detail::walk(webm, contents, cluster_ms)) {
        return std::nullopt;
    }
    return contents;
}

}  // namespace velmora::test_support
