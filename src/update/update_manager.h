#pragma once

// The small value every update operation runs through: the application handle, the clock, the
// retry settings, the queue its events leave by and the stop its requests and waits watch. Each
// entry point builds its own; nothing is shared between two operations.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "common/bounded_work.h"
#include "common/clock.h"
#include "common/json.h"
#include "shell/shell.h"
#include "update/update_events.h"

namespace velmora::update {

struct UpdateRetryConfig {
    std::uint64_t base_delay_ms = 1000;
    std::uint64_t max_delay_ms = 10000;
    std::uint32_t max_attempts = 3;
};

class UpdateManager {
  public:
    // Stopped when the program ends (update_shutdown.h).
    UpdateManager(shell::Shell& app, Clock& clock, UpdateRetryConfig retry = {});
    // For an operation run under a deadline: the same application, clock, settings and event
    // queue, with its events passing `gate` and its work ending at `stop`.
    UpdateManager(const UpdateManager& parent, std::shared_ptr<EventGate> gate,
                  std::stop_token stop);
    UpdateManager(const UpdateManager&) = delete;
    UpdateManager& operator=(const UpdateManager&) = delete;

    shell::Shell& app() const { return *app_; }
    Clock& clock() const { return *clock_; }
    const UpdateRetryConfig& retry() const { return retry_; }
    // Asked for when the operation is given up (its deadline, or the program ending): checks,
    // downloads and waits then end at once.
    const std::stop_token& stop() const { return stop_; }
    // Where steps abandoned at their deadline are kept until this manager ends.
    LateWork& late_work() { return *late_; }

    // Sends the event after every event this manager (and those derived from it) sent before.
    void send(std::string event, json::Json payload, EventOutbox::FailureLog on_failure,
              std::function<void()> on_sent = {});

  private:
    shell::Shell* app_;
    Clock* clock_;
    UpdateRetryConfig retry_;
    std::shared_ptr<EventOutbox> outbox_;
    std::shared_ptr<EventGate> gate_;
    std::stop_token stop_;
    // Last, so abandoned steps are joined while everything they may touch still exists.
    std::unique_ptr<LateWork> late_ = std::make_unique<LateWork>();
};

// The running version from the shell's package information; "1.0.0" (with a warning) when
// that is empty.
std::string get_current_version(const UpdateManager& manager);

}  // namespace velmora::update
