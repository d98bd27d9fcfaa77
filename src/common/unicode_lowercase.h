#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The full Unicode lower-case mapping of a UTF-8 text, independent of the user's locale:
// "KELVIN" written with U+212A becomes "kelvin", and "İ" (U+0130) becomes "i" followed by
// U+0307, so it never passes for a plain "i". Malformed bytes become U+FFFD.
std::string lowercase_full(std::string_view text);

}  // namespace velmora
