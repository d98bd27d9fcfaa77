#pragma once

// The program's end reaches every backend request: once the event loop has ended, uploads,
// summaries, the account's requests and the waits between attempts stop at once instead of
// running to their own deadlines, so the shutdown that waits for the program's tasks is not
// held up.

#include <stop_token>

#include "shell/shell.h"

namespace velmora::api {

// The token every backend request of the program watches.
std::stop_token backend_shutdown_token(shell::Shell& app);

// Called by the shutdown routine before it waits for the program's tasks.
void stop_backend_requests(shell::Shell& app);

}  // namespace velmora::api
