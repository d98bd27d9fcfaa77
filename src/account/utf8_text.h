#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::account {

// The read error of a file whose bytes are not UTF-8 text.
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Number of Unicode characters (code points) of a UTF-8 text; "čšab" has four.
std::size_t count_characters(std::string_view text);

}  // namespace velmora::account
