#include "bench_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::bench {
namespace {

// Which side ran when, and that each side's times come back as its own whatever the order.
TEST(TakeTurnsTest, ReversesTheOrderEveryOtherRoundAndKeepsEachSidesTimes) {
    struct Case {
        int rounds;
        std::vector<std::string> names;
        std::string order;
    };
    const Case cases[] = {
        {4, {"A", "B"}, "ABBAABBA"},
        {3, {"A", "B", "C"}, "ABCCBAABC"},
        {1, {"A", "B"}, "AB"},
        {2, {"A"}, "AA"},
    };
    for (const Case& c : cases) {
        std::string order;
        std::vector<Side> sides;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            sides.push_back({c.names[i], [&order, &c, i] {
                                 order += c.names[i];
                                 // The time tells the side and the round it ran in.
                                 return static_cast<double>(100 * i + order.size());
                             }});
        }
        const auto times = take_turns(c.rounds, sides);
        EXPECT_EQ(order, c.order) << c.rounds << " rounds";
        ASSERT_EQ(times.size(), sides.size());
        for (std::size_t i = 0; i < sides.size(); ++i) {
            ASSERT_EQ(times[i].size(), static_cast<std::size_t>(c.rounds));
            for (const double time : times[i]) {
                EXPECT_EQ(static_cast<std::size_t>(time) / 100, i) << c.order;
                EXPECT_EQ(order[static_cast<std::size_t>(time) % 100 - 1], c.names[i][0]);
            }
        }
    }
}

}  // namespace
}  // namespace velmora::bench
