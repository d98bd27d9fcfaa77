#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <vector>

namespace velmora {

// An account and a group as the system's account database holds them.
struct AccountRecord {
    std::string name;
    uid_t uid = 0;
    gid_t primary_group = 0;
};

struct GroupRecord {
    std::string name;
    gid_t gid = 0;
    std::vector<std::string> members;
};

// Whether `group` is the private group of `owner`, as distributions that give each user a group
// of their own (and then a umask of 002) make it: the owner's primary group, named as the
// owner, with no other member, and the primary group of no other account (`with_primary_group`
// holds every account whose primary group it is). Only then does its write access give no one
// but the owner a say.
bool is_user_private_group(const AccountRecord& owner, const GroupRecord& group,
                           std::span<const AccountRecord> with_primary_group);

// As above, looked up in the system's account database; false when the owner or the group is
// not found there. Lists every account: the listing's cursor is shared by the whole process, so
// this is for start-up, before other threads could list accounts too. Accounts that the
// database does not list (a directory service with listing turned off) are not seen.
bool is_user_private_group(uid_t owner, gid_t group);

// The group's name, or its number when the database does not know it.
std::string group_name(gid_t group);

}  // namespace velmora
