#pragma once

#include <chrono>
#include <stop_token>

#include "common/clock.h"

namespace velmora::text_insertion {

enum class PollEnd {
    Done,      // the attempt answered true
    TimedOut,  // the patience ran out first
    Stopped,   // the program is ending
};

// Tries `attempt` (a callable answering true once done) at once and again after each pause,
// until it is done or `patience` has passed since the first try.
template <typename Attempt>
PollEnd poll_until(Clock& clock, const std::stop_token& stop, std::chrono::milliseconds patience,
                   std::chrono::milliseconds pause, Attempt&& attempt) {
    const auto give_up = clock.now() + patience;
    for (;;) {
        if (attempt()) {
            return PollEnd::Done;
        }
        if (clock.now() >= give_up) {
            return PollEnd::TimedOut;
        }
        if (!clock.sleep_for(pause, stop)) {
            return PollEnd::Stopped;
        }
    }
}

}  // namespace velmora::text_insertion
