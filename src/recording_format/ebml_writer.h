#pragma once

// EBML, the element encoding of Matroska and WebM, written into one byte vector: an element is
// its ID, its size as a variable-length integer and its body.

#include <bit>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::recording_format {

class EbmlWriter {
  public:
    explicit EbmlWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    // IDs carry their own length marker, so they are written as the bytes of their value.
    void id(std::uint32_t id) {
        int bytes = 1;
        while (bytes < 4 && (id >> (8 * bytes)) != 0) {
            ++bytes;
        }
        big_endian(id, bytes);
    }

    // The shortest variable-length integer for `size`; all-ones is avoided, it means "unknown".
    void size(std::uint64_t size) {
        int length = 1;
        while (length < 8 && size >= (std::uint64_t{1} << (7 * length)) - 1) {
            ++length;
        }
        big_endian(size | (std::uint64_t{1} << (7 * length)), length);
    }

    void unsigned_element(std::uint32_t element, std::uint64_t value) {
        int bytes = 1;
        while (bytes < 8 && (value >> (8 * bytes)) != 0) {
            ++bytes;
        }
        id(element);
        size(static_cast<std::uint64_t>(bytes));
        big_endian(value, bytes);
    }

    void float_element(std::uint32_t element, double value) {
        id(element);
        size(8);
        big_endian(std::bit_cast<std::uint64_t>(value), 8);
    }

    void string_element(std::uint32_t element, std::string_view text) {
        id(element);
        size(text.size());
        out_.insert(out_.end(), text.begin(), text.end());
    }

    void binary_element(std::uint32_t element, std::span<const std::uint8_t> bytes) {
        id(element);
        size(bytes.size());
        append(bytes);
    }

    void append(std::span<const std::uint8_t> bytes) {
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }

    void big_endian(std::uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) {
            out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }

    // A master element whose size is filled in by close() once its children are written; the
    // size field takes 8 bytes so any body fits.
    std::size_t open(std::uint32_t element) {
        id(element);
        const std::size_t at = out_.size();
        out_.insert(out_.end(), 8, 0);
        return at;
    }

    void close(std::size_t at) {
        const std::uint64_t body = out_.size() - at - 8;
        const std::uint64_t field = body | (std::uint64_t{1} << 56);
        for (int i = 0; i < 8; ++i) {
            out_[at + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(field >> (8 * (7 - i)));
        }
    }

  private:
    std::vector<std::uint8_t>& out_;
};

}  // namespace velmora::recording_format
