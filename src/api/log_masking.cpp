/*
 * Shortens error texts for the log: two known prefixes stay and what follows them becomes a
 * character count.
 */
#include "api/log_masking.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace velmora::api {

std::string length_mark(std::string_view text) {
    // Skips UTF-8 continuation bytes (10xxxxxx), so the two bytes of "š" count as one character.
    const auto characters = std::ranges::count_if(
        text, [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; });
    return fmt::format("<{} chars>", characters);
}

std::string loggable_error(std::string_view error) {
    static constexpr std::array<std::string_view, 2> kContentPrefixes = {
        "API error: ", "Failed to parse response: "};
    for (const std::string_view prefix : kContentPrefixes) {
        if (error.starts_with(prefix)) {
            // "API error: quota" becomes "API error: <5 chars>".
            return fmt::format("{}{}", prefix, length_mark(error.substr(prefix.size())));
        }
    }
    return std::string(error);
}

}  // namespace velmora::api
