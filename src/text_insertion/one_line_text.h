#pragma once

#include <string>
#include <string_view>

namespace velmora::text_insertion {

// The text as a field of one line takes it: each run of line breaks (LF, CR, CR LF, any mix)
// becomes one blank and a tab a blank, as the keyboard fallback types them there.
std::string one_line_text(std::string_view text);

}  // namespace velmora::text_insertion
