#pragma once

#include <string>

#include "common/guarded.h"
#include "shell/command.h"

namespace velmora::app {

// The one text the overlay page writes and the recording-status page polls.
class RecordingStatus {
  public:
    shell::CommandResult set(const std::string& status);
    shell::CommandResult get();
    Guarded<std::string>& lock() { return text_; }

  private:
    Guarded<std::string> text_;
};

void register_recording_status_commands(shell::CommandRegistry& registry,
                                        std::shared_ptr<RecordingStatus> status);

}  // namespace velmora::app
