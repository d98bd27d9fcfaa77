#include "recording_format/iso_boxes.h"

#include <algorithm>

#include "recording_format/byte_reader.h"

namespace velmora::recording_format {

std::string fourcc_text(std::uint32_t type) {
    std::string text;
    bool printable = true;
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

std::expected<std::vector<Box>, std::string> read_boxes(std::span<const std::uint8_t> file,
                                                        std::size_t begin, std::size_t end) {
    std::vector<Box> boxes;
    std::size_t at = begin;
    while (at < end) {
        ByteReader header(file.subspan(at, end - at));
        const std::uint64_t size32 = header.u32();
        const std::uint32_t type = header.u32();
        std::uint64_t size = size32;
        if (size32 == 1) {
            size = header.u64();
        } else if (size32 == 0) {
            size = end - at;
        }
        if (!header.ok()) {
            return std::unexpected("a box header is cut off at byte " + std::to_string(at));
        }
        if (size < header.position() || size > end - at) {
            return std::unexpected("box '" + fourcc_text(type) + "' at byte " + std::to_string(at) +
                                   " claims " + std::to_string(size) + " bytes, " +
                                   std::to_string(end - at) + " are there");
        }
        boxes.push_back({type, at, at + header.position(), at + static_cast<std::size_t>(size)});
        at += static_cast<std::size_t>(size);
    }
    return boxes;
}

const Box* find_box(const std::vector<Box>& boxes, std::uint32_t type) {
    const auto found = std::ranges::find(boxes, type, &Box::type);
    return found == boxes.end() ? nullptr : &*found;
}

}  // namespace velmora::recording_format
