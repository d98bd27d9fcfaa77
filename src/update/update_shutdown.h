#pragma once

// The program's end reaches every update operation: once the event loop has ended, checks,
// back-off waits and downloads stop at once instead of running to their own limits, so the
// shutdown that waits for them is not held up. An installer already running is left to finish.

#include <stop_token>

#include "shell/shell.h"

namespace velmora::update {

// The token every update manager of the program watches.
std::stop_token update_shutdown_token(shell::Shell& app);

// Called by the shutdown routine before it waits for the program's tasks.
void stop_update_work(shell::Shell& app);

}  // namespace velmora::update
