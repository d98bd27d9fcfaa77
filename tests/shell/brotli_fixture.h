/*
 * Makes Brotli streams in memory for tests and turns decoded bytes back into text for comparison.
 */
#pragma once

#include <brotli/encode.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::testing {

// One complete Brotli stream of `text`, as the asset packer writes it.
inline std::vector<std::uint8_t> brotli(std::string_view text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<std::uint8_t> out(size);
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                          text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          out.data());
    // The encoder has replaced the capacity in `size` with the length it wrote, so this cuts off
    // the unused tail.
    out.resize(size);
    return out;
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

}  // namespace velmora::testing
