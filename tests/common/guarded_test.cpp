/*
 * Checks that work passed to `with` runs on the guarded value and comes back as a result, and that
 * an exception escaping it, or a call to `poison`, closes the value to later callers.
 */
#include "common/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(Guarded, AccessSeesEarlierChanges) {
    Guarded<std::vector<int>> values;
    ASSERT_TRUE(values.with([](std::vector<int>& v) { v.push_back(1); }).has_value());
    const auto size = values.with([](std::vector<int>& v) { return v.size(); });
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, 1u);
}

// The string is changed before the throw, so later calls must answer with the error text and leave
// their callback unrun, which `ran` proves.
TEST(Guarded, ThrowingAccessPoisonsForGood) {
    Guarded<std::string> text(std::string("start"));
    EXPECT_THROW(text.with([](std::string& t) {
        t = "half written";
        throw std::runtime_error("failed inside");
    }),
                 std::runtime_error);

    bool ran = false;
    const auto later = text.with([&](std::string& t) {
        ran = true;
        return t;
    });
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error(), "poisoned lock: another task failed inside");
    EXPECT_FALSE(ran);
    EXPECT_EQ(text.with([](std::string&) {}).error(), kPoisonedLockText);
}

TEST(Guarded, PoisonMarksTheLockAsAFailingHolderWould) {
    Guarded<int> value(5);
    value.poison();
    EXPECT_EQ(value.with([](int& v) { return v; }).error(), kPoisonedLockText);
}

}  // namespace
}  // namespace velmora
