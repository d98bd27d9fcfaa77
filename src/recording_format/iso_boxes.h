#pragma once

// The box structure of ISO base media files (MP4): each box is a size, a four-letter type and a
// body, and some bodies are lists of boxes again.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velmora::recording_format {

constexpr std::uint32_t fourcc(const char (&name)[5]) {
    return (std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8) |
           std::uint32_t{static_cast<std::uint8_t>(name[3])};
}

// "mp4a", or the bytes in hex where they are not printable.
std::string fourcc_text(std::uint32_t type);

// One box by where it lies in the whole file, so offsets stored inside boxes (which count from
// the file's start) can be checked against it.
struct Box {
    std::uint32_t type = 0;
    std::size_t start = 0;       // first byte of the box header
    std::size_t body_start = 0;  // first byte after the header
    std::size_t end = 0;         // one past the last byte

    std::span<const std::uint8_t> body(std::span<const std::uint8_t> file) const {
        return file.subspan(body_start, end - body_start);
    }
};

// The boxes that fill file[begin, end) one after another. A size of 0 runs to `end`, a size of
// 1 is followed by a 64-bit size; a box that does not fit is an error naming it.
std::expected<std::vector<Box>, std::string> read_boxes(std::span<const std::uint8_t> file,
                                                        std::size_t begin, std::size_t end);

// The boxes of file[begin, end), where the last may claim more bytes than are left: it is kept,
// ending where the bytes end, and `missing` says how many it lacks (0 for a whole list). A box
// header that is cut off is still an error.
struct CutOffBoxes {
    std::vector<Box> boxes;
    std::uint64_t missing = 0;
    std::string cut_text;  // what read_boxes would answer for the cut box
};
std::expected<CutOffBoxes, std::string> read_boxes_cut_at_end(std::span<const std::uint8_t> file,
                                                              std::size_t begin, std::size_t end);

// The children of `parent`, whose body is a list of boxes.
inline std::expected<std::vector<Box>, std::string> read_children(
    std::span<const std::uint8_t> file, const Box& parent) {
    return read_boxes(file, parent.body_start, parent.end);
}

// The first box of `type` in `boxes`, or nullptr.
const Box* find_box(const std::vector<Box>& boxes, std::uint32_t type);

}  // namespace velmora::recording_format
