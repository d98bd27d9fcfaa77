/*
 * Splits version text at its dots into numbers and compares two such lists from the left.
 */
#include "platform/linux/update/dotted_version.h"

#include <algorithm>
#include <charconv>

namespace velmora::platform {

std::optional<DottedVersion> parse_dotted_version(std::string_view text) {
    DottedVersion parts;
    while (true) {
        const auto dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        // Nine digits reach at most 999999999, which fits 32 bits, so the conversion below cannot
        // overflow.
        if (part.empty() || part.size() > 9 || parts.size() == 8 ||
            !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        std::from_chars(part.data(), part.data() + part.size(), value);
        parts.push_back(value);
        if (dot == std::string_view::npos) {
            return parts;
        }
        // After a trailing dot, as in "1.", the rest is empty and the next round refuses it.
        text.remove_prefix(dot + 1);
    }
}

bool is_strictly_newer(const DottedVersion& offered, const DottedVersion& running) {
    const std::size_t length = std::max(offered.size(), running.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t a = i < offered.size() ? offered[i] : 0;
        const std::uint32_t b = i < running.size() ? running[i] : 0;
        // The first difference decides: 1.10 beats 1.9.5, as 10 > 9.
        if (a != b) {
            return a > b;
        }
    }
    return false;
}

}  // namespace velmora::platform
