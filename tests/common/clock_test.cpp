/*
 * Checks two clocks: a virtual one, whose time moves without real waiting, and the real one. By
 * default a virtual sleep moves the time itself and returns at once; built with false, it blocks
 * its thread until another thread advances the clock far enough or a stop is requested. The manual
 * tests therefore start a sleeper, wait until the clock counts it, and only then act.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using std::chrono::milliseconds;

// Yields until exactly `count` threads sleep on the clock. Without this an advance could run
// before the sleep began and would not count towards it.
void wait_for_sleepers(const VirtualClock& clock, int count) {
    while (clock.sleepers() != count) {
        std::this_thread::yield();
    }
}

TEST(VirtualClock, AutoAdvanceMovesTimeAndRecordsSleeps) {
    VirtualClock clock;
    const auto start = clock.now();
    const auto wall_start = clock.wall_now();

    EXPECT_TRUE(clock.sleep_for(milliseconds(1500)));
    EXPECT_TRUE(clock.sleep_for(milliseconds(250)));

    EXPECT_EQ(clock.now() - start, milliseconds(1750));
    EXPECT_EQ(clock.wall_now() - wall_start, milliseconds(1750));
    EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{milliseconds(1500), milliseconds(250)}));
}

TEST(VirtualClock, AutoAdvanceReportsStop) {
    VirtualClock clock;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(clock.sleep_for(milliseconds(10), stop.get_token()));
}

TEST(VirtualClock, ManualModeWakesOnlyWhenAdvancedFarEnough) {
    VirtualClock clock(false);
    bool finished = false;
    std::thread sleeper([&] { finished = clock.sleep_for(milliseconds(100)); });

    wait_for_sleepers(clock, 1);
    clock.advance(milliseconds(60));
    // 60 of the 100 ms have passed, so the thread still sleeps; the next 40 reach exactly 100 and
    // wake it.
    EXPECT_EQ(clock.sleepers(), 1);
    clock.advance(milliseconds(40));
    sleeper.join();

    // The join above makes the sleeper's write to `finished` visible here.
    EXPECT_TRUE(finished);
    EXPECT_EQ(clock.sleepers(), 0);
    EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>{milliseconds(100)});
}

TEST(VirtualClock, StopTokenInterruptsManualSleep) {
    VirtualClock clock(false);
    bool finished = true;
    std::jthread sleeper(
        [&](std::stop_token stop) { finished = clock.sleep_for(std::chrono::hours(1), stop); });

    wait_for_sleepers(clock, 1);
    sleeper.request_stop();
    sleeper.join();

    EXPECT_FALSE(finished);
}

TEST(RealClock, StoppedSleepAnswersFalse) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(real_clock().sleep_for(std::chrono::hours(1), stop.get_token()));
}

TEST(RealClock, UninterruptedSleepAnswersTrue) {
    std::stop_source stop;
    EXPECT_TRUE(real_clock().sleep_for(milliseconds(1), stop.get_token()));
    EXPECT_TRUE(real_clock().sleep_for(milliseconds(1)));
}

}  // namespace
}  // namespace velmora
