#pragma once

#include <string>

#include "update/update_manager.h"
#include "update/update_records.h"

namespace velmora::update {

// Sends "update-progress" behind the manager's earlier events, with a debug line; a failed
// sending is logged and never reported to the caller.
void emit_update_progress(UpdateManager& manager, UpdateStage stage, double progress,
                          const std::string& message);

// Sends "update-progress" without the debug line (the installation's per-chunk and
// end-of-download reports); `failure_line` is the error line's text before the shell's error.
void send_progress(UpdateManager& manager, UpdateProgressEvent event, std::string failure_line);

}  // namespace velmora::update
