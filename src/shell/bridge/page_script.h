#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "shell/command.h"

namespace velmora::shell::bridge {

// The script that settles the page's pending call `id`: resolved with the JSON answer, or
// rejected with the error text as a plain string. Its value is true when the page had the call
// waiting, and anything else when the page is not the one that asked.
std::string answer_script(std::uint64_t id, const CommandResult& result);

// The script that hands an event to the page's listeners.
std::string event_script(std::string_view event, const json::Json& payload);

}  // namespace velmora::shell::bridge
