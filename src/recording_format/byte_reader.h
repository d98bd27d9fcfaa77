#pragma once

// Big-endian fields read from a span with every read checked against its end. A read past the
// end answers zero and marks the reader failed, so a run of fields is read and checked once.

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::recording_format {

class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t u8() { return static_cast<std::uint8_t>(read(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(read(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(read(4)); }
    std::uint64_t u64() { return read(8); }
    // A version 1 field is 64 bits wide, a version 0 one 32.
    std::uint64_t sized(bool wide) { return wide ? u64() : u32(); }

    void skip(std::size_t count) {
        if (count > remaining()) {
            failed_ = true;
            position_ = bytes_.size();
            return;
        }
        position_ += count;
    }

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }
    bool ok() const { return !failed_; }

  private:
    std::uint64_t read(std::size_t width) {
        if (width > remaining()) {
            failed_ = true;
            position_ = bytes_.size();
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value = (value << 8) | bytes_[position_ + i];
        }
        position_ += width;
        return value;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

}  // namespace velmora::recording_format
