#pragma once

#include "api/dictation_service.h"
#include "shell/command.h"

namespace velmora::api {

// The seven dictation commands: the single requests, the retry loops, the unified commands
// the page calls, and the conversion test.
void register_api_commands(shell::CommandRegistry& registry, DictationServices services);

}  // namespace velmora::api
