/*
 * Turns the recorded starts and deaths into the earliest next start: the later of a backoff after
 * silent deaths and a limit on starts per window.
 */
#include "platform/linux/atspi/helper_restart_policy.h"

#include <algorithm>

namespace velmora::platform::atspi {

void RestartPolicy::started(TimePoint at) {
    starts_.push_back(at);
    while (starts_.size() > static_cast<std::size_t>(std::max(limits_.most_starts, 1))) {
        starts_.pop_front();
    }
}

void RestartPolicy::died(TimePoint at, bool answered) {
    last_death_ = at;
    silent_deaths_in_a_row_ = answered ? 0 : silent_deaths_in_a_row_ + 1;
}

RestartPolicy::TimePoint RestartPolicy::next_start() const {
    TimePoint due{};
    if (last_death_ && silent_deaths_in_a_row_ > 0) {
        auto backoff = limits_.first_backoff;
        // With the defaults, three silent deaths give 500, 1000, then 2000 ms; from the seventh
        // on, the doubled 32000 is cut to 30000.
        for (int death = 1; death < silent_deaths_in_a_row_ && backoff < limits_.longest_backoff;
             ++death) {
            backoff *= 2;
        }
        due = *last_death_ + std::min(backoff, limits_.longest_backoff);
    }
    if (starts_.size() >= static_cast<std::size_t>(std::max(limits_.most_starts, 1))) {
        due = std::max(due, starts_.front() + limits_.window);
    }
    return due;
}

}  // namespace velmora::platform::atspi
