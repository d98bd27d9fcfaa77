#pragma once

// The program's end reaches every insertion: the waits of an insertion under way (the field's
// caret, its read-back, the pauses between keys) end at once instead of running to their bounds,
// so the shutdown that waits for the command's task is not held up.

#include <stop_token>

#include "shell/shell.h"

namespace velmora::text_insertion {

// The token every insertion of the program watches.
std::stop_token insertion_stop_token(shell::Shell& app);

// Called by the shutdown routine before it waits for the program's tasks.
void stop_insertions(shell::Shell& app);

}  // namespace velmora::text_insertion
