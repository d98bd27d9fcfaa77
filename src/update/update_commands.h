#pragma once

#include "common/clock.h"
#include "shell/command.h"

namespace velmora::update {

// check_for_updates_command, install_update_command, manual_update_check_and_install_command,
// startup_update_check_command and get_current_version_command. Each call builds its own
// update manager on `clock`, which outlives the registry. A call whose installation succeeds
// answers and then ends the program so the installed version starts.
void register_update_commands(shell::CommandRegistry& registry, Clock& clock);

}  // namespace velmora::update
