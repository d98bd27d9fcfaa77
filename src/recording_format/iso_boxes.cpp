/*
 * Splits a byte range of a file into consecutive boxes, each described by offsets into the whole
 * file. A single header parser clamps a box to the range's end but keeps the size its header
 * claimed. The tolerant list reader turns the difference into `missing`, and the strict reader
 * calls it and answers with an error if anything is missing. `end` must not lie past the file,
 * since spans are cut from it unchecked.
 */
#include "recording_format/iso_boxes.h"

#include <algorithm>

#include "recording_format/byte_reader.h"

namespace velmora::recording_format {

std::string fourcc_text(std::uint32_t type) {
    std::string text;
    bool printable = true;
    // Goes from the top byte down: 0x6D703461 gives "mp4a". A single unprintable byte turns the
    // whole code to hex, so 1 gives "0x00000001".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((type >> shift) & 0xFF);
        printable = printable && c >= 0x20 && c < 0x7F;
        text += c;
    }
    if (printable) {
        return text;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) {
        text += kHex[(type >> shift) & 0xF];
    }
    return text;
}

namespace {

// The box at `at`, whose claimed size may run past `end` (the caller decides whether that may
// be), or an error for a header that is cut off or a size below the header's own.
struct ClaimedBox {
    Box box;
    std::uint64_t claimed_size = 0;
};

std::expected<ClaimedBox, std::string> read_claimed_box(std::span<const std::uint8_t> file,
                                                        std::size_t at, std::size_t end) {
    // The reader sees nothing past `end`, so a header cannot borrow bytes from whatever follows
    // the range.
    ByteReader header(file.subspan(at, end - at));
    const std::uint64_t size32 = header.u32();
    const std::uint32_t type = header.u32();
    std::uint64_t size = size32;
    // Reading the 64-bit size also moves the reader on, so the minimum checked below grows from 8
    // to 16 bytes.
    if (size32 == 1) {
        size = header.u64();
    } else if (size32 == 0) {
        size = end - at;
    }
    if (!header.ok()) {
        return std::unexpected("a box header is cut off at byte " + std::to_string(at));
    }
    // Besides refusing nonsense, this makes every box end after it starts, which is what lets the
    // loop over the boxes finish.
    if (size < header.position()) {
        return std::unexpected("box '" + fourcc_text(type) + "' at byte " + std::to_string(at) +
                               " claims " + std::to_string(size) + " bytes, fewer than its header");
    }
    // Compares with the bytes left instead of computing `at + size` first, which could wrap around
    // for a huge 64-bit size.
    const std::size_t box_end = size > end - at ? end : at + static_cast<std::size_t>(size);
    return ClaimedBox{{type, at, at + header.position(), box_end}, size};
}

std::string overrun_text(const ClaimedBox& claimed, std::size_t end) {
    return "box '" + fourcc_text(claimed.box.type) + "' at byte " +
           std::to_string(claimed.box.start) + " claims " + std::to_string(claimed.claimed_size) +
           " bytes, " + std::to_string(end - claimed.box.start) + " are there";
}

}  // namespace

std::expected<std::vector<Box>, std::string> read_boxes(std::span<const std::uint8_t> file,
                                                        std::size_t begin, std::size_t end) {
    auto boxes = read_boxes_cut_at_end(file, begin, end);
    if (!boxes) {
        return std::unexpected(boxes.error());
    }
    if (boxes->missing > 0) {
        return std::unexpected(boxes->cut_text);
    }
    return std::move(boxes->boxes);
}

std::expected<CutOffBoxes, std::string> read_boxes_cut_at_end(std::span<const std::uint8_t> file,
                                                              std::size_t begin, std::size_t end) {
    CutOffBoxes result;
    std::size_t at = begin;
    while (at < end) {
        auto claimed = read_claimed_box(file, at, end);
        if (!claimed) {
            return std::unexpected(claimed.error());
        }
        result.boxes.push_back(claimed->box);
        at = claimed->box.end;
        // With 50 bytes left and 80 claimed, the box is kept with 50 and `missing` is 30. This can
        // only happen to the last box: its end is then `end`, so the loop stops.
        if (claimed->claimed_size > claimed->box.end - claimed->box.start) {
            result.missing = claimed->claimed_size - (claimed->box.end - claimed->box.start);
            result.cut_text = overrun_text(*claimed, end);
        }
    }
    return result;
}

// The pointer leads into `boxes`, so it is valid only while that vector lives and is not changed.
const Box* find_box(const std::vector<Box>& boxes, std::uint32_t type) {
    const auto found = std::ranges::find(boxes, type, &Box::type);
    return found == boxes.end() ? nullptr : &*found;
}

}  // namespace velmora::recording_format
