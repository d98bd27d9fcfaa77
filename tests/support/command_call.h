#pragma once

#include <string>

#include "shell/command.h"
#include "shell/shell.h"

namespace velmora::test_support {

// Calls a registered command the way the dispatcher's task does: arguments decoded from the
// page's JSON text, then the handler, on the calling thread.
shell::CommandResult call_command(const shell::CommandRegistry& registry, shell::Shell& app,
                                  const std::string& name, const std::string& arguments = "{}",
                                  const std::string& window_label = "overlay");

}  // namespace velmora::test_support
