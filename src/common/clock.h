#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <vector>

namespace velmora {

// Time as the program sees it: injected everywhere a delay, a time-out or a timestamp is
// taken, so tests run retries and time-outs in virtual time.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual std::chrono::system_clock::time_point wall_now() = 0;
    // Sleeps for `duration`; answers false when `stop` was requested before it ran out.
    virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop = {}) = 0;
};

class RealClock final : public Clock {
  public:
    std::chrono::steady_clock::time_point now() override;
    std::chrono::system_clock::time_point wall_now() override;
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop = {}) override;
};

// The process's real clock.
Clock& real_clock();

// Test double. In auto-advance mode (the default) every sleep moves virtual time forward at
// once and is recorded; otherwise sleepers wait until the test calls advance().
class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(
        bool auto_advance = true,
        std::chrono::system_clock::time_point wall_start = std::chrono::system_clock::time_point{
            std::chrono::seconds{1'700'000'000}});

    std::chrono::steady_clock::time_point now() override;
    std::chrono::system_clock::time_point wall_now() override;
    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop = {}) override;

    void advance(std::chrono::milliseconds duration);
    // Every sleep asked for so far, in order.
    std::vector<std::chrono::milliseconds> sleeps() const;
    // Number of threads now blocked in sleep_for (manual mode), for tests to wait on.
    int sleepers() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    bool auto_advance_;
    std::chrono::milliseconds elapsed_{0};
    std::chrono::system_clock::time_point wall_start_;
    std::vector<std::chrono::milliseconds> sleeps_;
    int sleepers_ = 0;
};

}  // namespace velmora
