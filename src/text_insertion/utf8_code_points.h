#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::text_insertion {

// The code points of a UTF-8 text; a malformed byte becomes U+FFFD, so nothing is skipped
// silently.
std::vector<char32_t> utf8_code_points(std::string_view text);

// The UTF-8 form of one code point.
std::string utf8_encode(char32_t code_point);

}  // namespace velmora::text_insertion
