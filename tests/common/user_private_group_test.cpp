/*
 * Checks the rule for a user private group on hand-made account and group records, one broken
 * condition per row, and then the lookup by bare ids for ids that have no entry.
 */
#include "common/user_private_group.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

TEST(UserPrivateGroupTest, OnlyAGroupOfTheOwnerAloneCounts) {
    const AccountRecord ana{"ana", 1000, 1000};
    // Marko's own id is 1001 but his primary group is 1000, the same as Ana's, which is what makes
    // her group shared in the fourth row.
    const AccountRecord marko{"marko", 1001, 1000};
    const struct {
        const char* name;
        AccountRecord owner;
        GroupRecord group;
        std::vector<AccountRecord> with_primary_group;
        bool private_group;
    } cases[] = {
        {"the owner's own group", ana, {"ana", 1000, {}}, {ana}, true},
        {"listing the owner as its member", ana, {"ana", 1000, {"ana"}}, {ana}, true},
        {"with another member", ana, {"ana", 1000, {"marko"}}, {ana}, false},
        {"another account's primary group too", ana, {"ana", 1000, {}}, {ana, marko}, false},
        {"named otherwise", ana, {"staff", 1000, {}}, {ana}, false},
        {"named as the owner but not their primary group",
         AccountRecord{"ana", 1000, 100},
         {"ana", 1000, {}},
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_user_private_group(c.owner, c.group, c.with_primary_group), c.private_group);
    }
}

// Relies on the machine having no account or group 4321. Without a name, group_name answers the
// number as text.
TEST(UserPrivateGroupTest, UnknownAccountsAndGroupsAreNoPrivateGroups) {
    EXPECT_FALSE(is_user_private_group(4321, 4321));
    EXPECT_EQ(group_name(4321), "4321");
}

}  // namespace
}  // namespace velmora
