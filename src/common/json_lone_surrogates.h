#pragma once

// Half of a surrogate pair written as an escape ("\udc80"), as JavaScript and Python write a
// string cut inside a pair, read as U+FFFD instead of refusing the whole document.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::json::detail {

// The text with every \uD800..\uDFFF escape that is not one half of a pair rewritten as
// \uFFFD; none when there is no such escape. The length stays the same, so every position in
// the text stays where it was.
std::optional<std::string> lone_surrogates_replaced(std::string_view text);

}  // namespace velmora::json::detail
