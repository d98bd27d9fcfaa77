#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::shell::assets {

// Decodes one complete Brotli stream; none when the stream is corrupt or truncated.
std::optional<std::vector<std::uint8_t>> decompress_brotli(std::span<const std::uint8_t> stream);

}  // namespace velmora::shell::assets
