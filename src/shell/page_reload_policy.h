#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace velmora::shell {

// Whether a window's page is loaded again after its web process ended. A process that keeps
// dying (a graphics driver that crashes at every start, say) is not restarted in a loop: the
// third end within a minute is the last.
class PageReloadPolicy {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::size_t kDefaultLimit = 3;
    static constexpr std::chrono::seconds kDefaultWindow{60};

    explicit PageReloadPolicy(std::size_t limit = kDefaultLimit,
                              std::chrono::steady_clock::duration window = kDefaultWindow);

    // Records an end of the page's process at `now`; answers whether the page is to be loaded
    // again. Once it answers false it stays false: the user restarts the program.
    bool reload_after_end(TimePoint now);

    // How many ends fell within the window up to the last one recorded.
    std::size_t recent_ends() const { return ends_.size(); }
    bool given_up() const { return given_up_; }

  private:
    std::size_t limit_;
    std::chrono::steady_clock::duration window_;
    std::deque<TimePoint> ends_;
    bool given_up_ = false;
};

}  // namespace velmora::shell
