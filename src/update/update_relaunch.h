#pragma once

#include <chrono>

#include "shell/shell.h"

namespace velmora::update {

// How long the program stays after a successful installation, so the command that asked for it
// can still answer the page.
inline constexpr std::chrono::milliseconds kAnswerGrace{300};

// The Linux form of "the installer starts and the program ends": the service is told to start
// the installed version once the event loop has ended, and the loop ends shortly after.
void relaunch_after_update(shell::Shell& app);

}  // namespace velmora::update
