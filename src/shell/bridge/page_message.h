#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/window.h"

namespace velmora::shell::bridge {

// One call as the page's bridge posts it: "{id}\n{command}\n{JSON arguments}".
struct PageMessage {
    std::uint64_t id = 0;
    std::string command;
    std::string arguments;
};

// Fails for a text without the three parts or without a numeric id: such a call has no id to
// answer, so the caller can only drop it.
Result<PageMessage> parse_page_message(std::string_view text);

}  // namespace velmora::shell::bridge
