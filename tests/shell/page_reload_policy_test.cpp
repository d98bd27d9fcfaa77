#include "shell/page_reload_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/clock.h"

namespace velmora::shell {
namespace {

using namespace std::chrono_literals;

struct EndsCase {
    std::string name;
    // The pause before each end of the process, and whether the page is loaded again after it.
    std::vector<std::pair<std::chrono::milliseconds, bool>> ends;
};

class PageReloadPolicyTest : public ::testing::TestWithParam<EndsCase> {};

TEST_P(PageReloadPolicyTest, ReloadsUntilThreeEndsFallWithinAMinute) {
    VirtualClock clock;
    PageReloadPolicy policy;
    int k = 0;
    for (const auto& [pause, reloads] : GetParam().ends) {
        clock.advance(pause);
        EXPECT_EQ(policy.reload_after_end(clock.now()), reloads) << "end " << ++k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PageReloadPolicyTest,
    ::testing::Values(
        EndsCase{"one", {{0ms, true}}}, EndsCase{"two_at_once", {{0ms, true}, {0ms, true}}},
        EndsCase{"third_within_a_minute", {{0ms, true}, {20s, true}, {39'999ms, false}}},
        // The first end has left the minute when the third comes.
        EndsCase{"third_just_over_a_minute_after_the_first",
                 {{0ms, true}, {20s, true}, {40s, true}}},
        EndsCase{"a_crash_every_half_minute_goes_on",
                 {{0ms, true}, {31s, true}, {31s, true}, {31s, true}, {31s, true}}},
        EndsCase{"four_in_a_minute", {{0ms, true}, {5s, true}, {5s, false}, {5s, false}}},
        // Given up is for good: the program does not start reloading again an hour later.
        EndsCase{"given_up_stays", {{0ms, true}, {1s, true}, {1s, false}, {3600s, false}}}),
    [](const auto& info) { return info.param.name; });

TEST(PageReloadPolicy, CountsTheEndsWithinTheMinute) {
    VirtualClock clock;
    PageReloadPolicy policy;
    policy.reload_after_end(clock.now());
    clock.advance(61s);
    policy.reload_after_end(clock.now());
    EXPECT_EQ(policy.recent_ends(), 1u);
    EXPECT_FALSE(policy.given_up());
}

}  // namespace
}  // namespace velmora::shell
