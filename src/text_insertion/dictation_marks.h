#pragma once

// Which dictation an insertion belongs to. The page starts a recording for every dictation and
// tells the program so (`set_recording_state` true); its retry of a failed insertion follows that
// insertion at once, with no recording between. So an insertion settles what the last one left
// unresolved only while no recording has started since. The count lives in the shared-state
// registry, where the command that hears of the recording and the insertion command find it.

#include <cstdint>

#include "shell/shell.h"

namespace velmora::text_insertion {

// A recording started: insertions from now on belong to a new dictation.
void count_new_dictation(shell::Shell& app);

// The number of the dictation under way (0 before the first recording).
std::uint64_t current_dictation(shell::Shell& app);

}  // namespace velmora::text_insertion
