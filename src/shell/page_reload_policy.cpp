/*
 * Keeps the times of recent process ends in a sliding window and gives up once they reach the
 * limit.
 */
#include "shell/page_reload_policy.h"

namespace velmora::shell {

PageReloadPolicy::PageReloadPolicy(std::size_t limit, std::chrono::steady_clock::duration window)
    : limit_(limit), window_(window) {}

bool PageReloadPolicy::reload_after_end(TimePoint now) {
    if (given_up_) {
        return false;
    }
    // An end exactly `window_` old is dropped: with 60 s, ends at 0, 30 and 60 count as two.
    while (!ends_.empty() && now - ends_.front() >= window_) {
        ends_.pop_front();
    }
    ends_.push_back(now);
    given_up_ = ends_.size() >= limit_;
    return !given_up_;
}

}  // namespace velmora::shell
