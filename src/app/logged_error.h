#pragma once

#include <expected>
#include <string>

namespace velmora::app {

// Logs `text` at error under velmora_lib and answers it as the error: the window operations
// report each failure both ways with the same text.
std::unexpected<std::string> logged_error(std::string text);

}  // namespace velmora::app
