#pragma once

// Clinical text, feedback, e-mail addresses and tokens never reach a log line: diagnostics show
// how long they are instead, in one marker every subsystem shares so a reader of the log knows
// at a glance that something was withheld.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::logging {

// "<redacted, 17 chars>", counting Unicode characters of the UTF-8 text.
std::string masked(std::string_view text);

// The same marker for a count of characters already taken.
std::string masked_length(std::size_t characters);

}  // namespace velmora::logging
