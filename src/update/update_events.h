#pragma once

// The path the update operations' events take to the page: one serial queue per operation, so
// the page sees them in the order they were asked for, even when a download's progress is
// reported from the service's own thread; and a gate that an abandoned operation's events
// cannot pass.

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "shell/shell.h"

namespace velmora::update {

class EventOutbox {
  public:
    // Receives the shell's error text when an event could not be sent.
    using FailureLog = std::function<void(const std::string& error)>;

    explicit EventOutbox(shell::Shell& app) : app_(app) {}

    // Queues the event behind every event queued before it; `on_sent` runs once it has left.
    void post(std::string event, json::Json payload, FailureLog on_failure,
              std::function<void()> on_sent = {});
    // Sends what is queued, unless another thread is already sending, which then sends it too.
    // The shell's sending never waits on the main thread, so this holds up no caller for long.
    void drain();

  private:
    struct Pending {
        std::string event;
        json::Json payload;
        FailureLog on_failure;
        std::function<void()> on_sent;
    };

    shell::Shell& app_;
    std::mutex mutex_;
    std::deque<Pending> pending_;
    bool sending_ = false;
};

// Open until closed or until the clock passes the deadline; what is posted through it after
// that is dropped.
class EventGate {
  public:
    EventGate(Clock& clock, std::chrono::steady_clock::time_point deadline)
        : clock_(clock), deadline_(deadline) {}

    // Runs `post` while the gate is open and answers whether it ran. Closing waits for a post
    // under way, so nothing passes after close() has returned.
    bool admit(const std::function<void()>& post);
    void close();

  private:
    Clock& clock_;
    const std::chrono::steady_clock::time_point deadline_;
    std::mutex mutex_;
    bool closed_ = false;
};

}  // namespace velmora::update
