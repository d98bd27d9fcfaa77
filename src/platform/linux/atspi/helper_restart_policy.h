#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace velmora::platform::atspi {

// How soon and how often a dead accessibility helper is started again.
struct RestartLimits {
    // After a helper that died (or did not start) before it answered anything, the next start
    // waits this long, twice as long after each such death in a row, at most `longest_backoff`.
    // A helper that answered is started again at once.
    std::chrono::milliseconds first_backoff{500};
    std::chrono::milliseconds longest_backoff{30000};
    // At most this many starts in any `window`, however each helper ended.
    int most_starts = 6;
    std::chrono::milliseconds window{60000};
};

// Decides when the next start may be made, from the starts and deaths it is told of. Time is
// the caller's, so tests run it in virtual time.
class RestartPolicy {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit RestartPolicy(RestartLimits limits = {}) : limits_(limits) {}

    // A start was made, whether or not the helper came up.
    void started(TimePoint at);
    // The helper ended, or a start failed; `answered`: it had answered a request.
    void died(TimePoint at, bool answered);
    // The earliest time the next start may be made.
    TimePoint next_start() const;

  private:
    RestartLimits limits_;
    // The latest starts, at most `most_starts` of them.
    std::deque<TimePoint> starts_;
    int silent_deaths_in_a_row_ = 0;
    std::optional<TimePoint> last_death_;
};

}  // namespace velmora::platform::atspi
