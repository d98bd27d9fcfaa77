/*
 * Steps from backslash to backslash and overwrites the hex digits of each unpaired surrogate
 * escape, copying the text once the first one turns up. The search reads the original text while
 * the edits go to the copy; offsets agree because four characters replace four.
 */
#include "common/json_lone_surrogates.h"

#include <cstddef>
#include <cstdint>

namespace velmora::json::detail {
namespace {

constexpr std::size_t kEscapeLength = 6;  // \uXXXX

// The code unit of the \uXXXX escape at `at`; none when there is no whole escape there.
std::optional<std::uint16_t> escape_at(std::string_view text, std::size_t at) {
    if (at + kEscapeLength > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return std::nullopt;
    }
    std::uint16_t unit = 0;
    for (std::size_t i = at + 2; i < at + kEscapeLength; ++i) {
        const char c = text[i];
        unit = static_cast<std::uint16_t>(unit << 4);
        if (c >= '0' && c <= '9') {
            unit |= static_cast<std::uint16_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            unit |= static_cast<std::uint16_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            unit |= static_cast<std::uint16_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return unit;
}

bool is_high(std::uint16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low(std::uint16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::optional<std::string> lone_surrogates_replaced(std::string_view text) {
    // Stays empty until an edit is needed, so text without a lone half costs no allocation.
    std::optional<std::string> mended;
    std::size_t at = text.find('\\');
    while (at != std::string_view::npos) {
        const auto unit = escape_at(text, at);
        if (!unit) {
            // Any other escape, an escaped backslash included, is two characters long.
            at = text.find('\\', at + 2);
            continue;
        }
        std::size_t next = at + kEscapeLength;
        if (is_high(*unit)) {
            const auto partner = escape_at(text, next);
            if (partner && is_low(*partner)) {
                at = text.find('\\', next + kEscapeLength);
                continue;
            }
        }
        if (is_high(*unit) || is_low(*unit)) {
            if (!mended) {
                mended.emplace(text);
            }
            mended->replace(at + 2, 4, "FFFD");
        }
        at = text.find('\\', next);
    }
    return mended;
}

}  // namespace velmora::json::detail
