#include "common/log_masking.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmora::logging {

std::string masked(std::string_view text) {
    // Every character has exactly one byte that is not a continuation byte.
    const auto characters = std::ranges::count_if(
        text, [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; });
    return masked_length(static_cast<std::size_t>(characters));
}

std::string masked_length(std::size_t characters) {
    return fmt::format("<redacted, {} chars>", characters);
}

}  // namespace velmora::logging
