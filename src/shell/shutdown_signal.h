#pragma once

// The program's end, told to one kind of work: the shutdown routine raises it before it waits for
// the program's tasks, and that work's waits watch its token. The signal lives in the shared-state
// registry, so commands and the shutdown routine find the same one; `Kind` tells the kinds apart.

#include <memory>
#include <stop_token>

#include "shell/shell.h"

namespace velmora::shell {

template <typename Kind>
class ShutdownSignal {
  public:
    std::stop_token token() const { return source_.get_token(); }
    void raise() { source_.request_stop(); }

  private:
    std::stop_source source_;
};

template <typename Kind>
ShutdownSignal<Kind>& shutdown_signal(Shell& app) {
    if (auto existing = app.state().get<ShutdownSignal<Kind>>()) {
        return *existing;
    }
    // The registry keeps the first of two racing registrations; both callers then use that one.
    app.state().manage(std::make_shared<ShutdownSignal<Kind>>());
    return *app.state().get<ShutdownSignal<Kind>>();
}

}  // namespace velmora::shell
