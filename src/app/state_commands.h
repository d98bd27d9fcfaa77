#pragma once

#include "shell/command.h"

namespace velmora::app {

// The four small commands the dispatcher runs on the spot: the overlay flags and the
// clipboard.
void register_state_commands(shell::CommandRegistry& registry);

}  // namespace velmora::app
