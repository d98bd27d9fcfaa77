#pragma once

#include "common/clock.h"
#include "shell/command.h"

namespace velmora::app {

// The commands of the overlay switch and of the windows: placement, show, hide, focus-loss
// listeners, closed events and the window state kept across an update. All run as tasks and
// take only the application handle. `clock` stamps the saved window state.
void register_window_commands(shell::CommandRegistry& registry, Clock& clock);

}  // namespace velmora::app
