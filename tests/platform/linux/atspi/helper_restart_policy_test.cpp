#include "platform/linux/atspi/helper_restart_policy.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::platform::atspi {
namespace {

using namespace std::chrono_literals;
using TimePoint = RestartPolicy::TimePoint;

const TimePoint kStart = TimePoint{} + 1h;

TEST(HelperRestartPolicy, AHelperThatAnsweredIsStartedAgainAtOnce) {
    RestartPolicy policy;
    policy.started(kStart);
    policy.died(kStart + 10s, true);
    EXPECT_LE(policy.next_start(), kStart + 10s);
}

TEST(HelperRestartPolicy, SilentDeathsInARowDoubleThePauseUpToTheLongest) {
    // Room for every start, so only the back-off shows.
    RestartPolicy policy(RestartLimits{500ms, 30s, 1000, 1h});
    TimePoint now = kStart;
    std::vector<std::chrono::milliseconds> pauses;
    policy.started(now);
    for (int death = 0; death < 9; ++death) {
        policy.died(now, false);
        const auto due = policy.next_start();
        pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(due - now));
        now = due;
        policy.started(now);
    }
    EXPECT_EQ(pauses,
              (std::vector<std::chrono::milliseconds>{500ms, 1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s}));
    // One that answered ends the run: the next start is at once again.
    policy.died(now + 5s, true);
    EXPECT_LE(policy.next_start(), now + 5s);
    policy.started(now + 5s);
    policy.died(now + 6s, false);
    EXPECT_EQ(policy.next_start(), now + 6s + 500ms);
}

TEST(HelperRestartPolicy, NoMoreStartsInAWindowThanTheLimit) {
    RestartPolicy policy(RestartLimits{500ms, 30s, 3, 60s});
    for (int start = 0; start < 3; ++start) {
        const auto at = kStart + start * 1s;
        EXPECT_LE(policy.next_start(), at) << "start " << start;
        policy.started(at);
        policy.died(at, true);
    }
    // The fourth waits for the first to leave the window, then the window moves on.
    EXPECT_EQ(policy.next_start(), kStart + 60s);
    policy.started(kStart + 60s);
    policy.died(kStart + 60s, true);
    EXPECT_EQ(policy.next_start(), kStart + 61s);
}

}  // namespace
}  // namespace velmora::platform::atspi
