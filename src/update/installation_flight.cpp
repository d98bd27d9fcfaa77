/*
 * Lets one installation run at a time and shares its result with the requests that arrive
 * meanwhile. Once one has succeeded, later requests get a success at once without installing;
 * after a failure the next request runs a new one. The flag in the outcome is true just for the
 * caller whose request did the work.
 */
#include "update/installation_flight.h"

#include "update/update_installation.h"

namespace velmora::update {

FlightOutcome InstallationFlight::run(const std::function<InstallResult()>& install) {
    {
        std::unique_lock lock(mutex_);
        if (installed_) {
            return {InstallResult{}, false};
        }
        if (running_) {
            // Waits on the run count rather than on running_, which a new run could set again
            // before this thread wakes: joined at 3, it goes on at any other count.
            const auto joined = finished_runs_;
            ++waiting_;
            finished_signal_.wait(lock, [&] { return finished_runs_ != joined; });
            --waiting_;
            return {*last_, false};
        }
        // Set under the lock, which is released before the slow install, so other requests can
        // come in and wait.
        running_ = true;
    }
    InstallResult result;
    try {
        result = install();
    } catch (...) {
        // The requests waiting for this one, and every later one, must not wait for ever.
        finish(std::unexpected(
            UpdateError{UpdateErrorKind::General, "the installation ended unexpectedly"}));
        throw;
    }
    finish(result);
    return {std::move(result), true};
}

void InstallationFlight::finish(const InstallResult& result) {
    {
        std::lock_guard guard(mutex_);
        running_ = false;
        installed_ = result.has_value();
        last_ = result;
        ++finished_runs_;
    }
    finished_signal_.notify_all();
}

int InstallationFlight::waiting() const {
    std::lock_guard guard(mutex_);
    return waiting_;
}

InstallationFlight& installation_flight(shell::Shell& app) {
    if (auto existing = app.state().get<InstallationFlight>()) {
        return *existing;
    }
    // The registry keeps the first of two racing registrations; both callers then use that one.
    app.state().manage(std::make_shared<InstallationFlight>());
    return *app.state().get<InstallationFlight>();
}

FlightOutcome install_update_once(UpdateManager& manager) {
    return installation_flight(manager.app()).run([&] { return install_update(manager); });
}

}  // namespace velmora::update
