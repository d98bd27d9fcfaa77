#pragma once

// One installation at a time in the whole program. The start-up task installs a found update
// itself and tells every window, and each window's update panel asks for the installation too:
// a request that comes while one runs waits for it and shares its result. After a successful
// installation, later requests succeed at once (the new version is already in place and the
// program is about to relaunch), so nothing is installed twice.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>

#include "shell/shell.h"
#include "update/update_error.h"
#include "update/update_manager.h"

namespace velmora::update {

using InstallResult = std::expected<void, UpdateError>;

struct FlightOutcome {
    InstallResult result;
    // This request ran the installation (and so is the one to relaunch the program).
    bool led = false;
};

class InstallationFlight {
  public:
    // An installation that throws passes its exception on to its own caller; the requests
    // waiting for it get a General error, and the next request installs afresh.
    FlightOutcome run(const std::function<InstallResult()>& install);
    // Requests now waiting for the running installation.
    int waiting() const;

  private:
    void finish(const InstallResult& result);

    mutable std::mutex mutex_;
    std::condition_variable finished_signal_;
    int waiting_ = 0;
    bool running_ = false;
    bool installed_ = false;
    std::uint64_t finished_runs_ = 0;
    std::optional<InstallResult> last_;
};

// The program's flight, kept as the shell's shared state.
InstallationFlight& installation_flight(shell::Shell& app);

// install_update, unless one is running (then its result) or has succeeded (then success).
FlightOutcome install_update_once(UpdateManager& manager);

}  // namespace velmora::update
