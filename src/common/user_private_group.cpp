/*
 * Decides whether a group belongs to one user alone, and turns group numbers into names. The
 * lookups copy what they need out of the C library's records into owning strings, and the decision
 * itself is a pure function over those copies. The overload that takes numbers joins the two: it
 * fetches the account, the group and the accounts sharing it, and answers false as soon as one of
 * these can't be had.
 */
#include "common/user_private_group.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace velmora {
namespace {

// Room for one record's strings; grown when the database answers that it needs more.
constexpr std::size_t kFirstBufferSize = 16 * 1024;
constexpr std::size_t kLargestBufferSize = 1024 * 1024;

AccountRecord account_record(const passwd& entry) {
    return {entry.pw_name, entry.pw_uid, entry.pw_gid};
}

// The record's strings lie inside the buffer, so they are copied before it goes. ERANGE doubles
// the buffer from 16 KiB up to 1 MiB; at that size a further ERANGE counts as a failure, which
// ends the loop. An unknown uid is no error to getpwuid_r: it answers 0 and leaves `found` null.
std::optional<AccountRecord> find_account(uid_t uid) {
    std::vector<char> buffer(kFirstBufferSize);
    while (true) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kLargestBufferSize) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        return account_record(entry);
    }
}

std::optional<GroupRecord> find_group(gid_t gid) {
    std::vector<char> buffer(kFirstBufferSize);
    while (true) {
        group entry{};
        group* found = nullptr;
        const int error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kLargestBufferSize) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        GroupRecord record{entry.gr_name, entry.gr_gid, {}};
        // The member list is an array of C strings closed by a null pointer.
        for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
            record.members.emplace_back(*member);
        }
        return record;
    }
}

// Every account whose primary group is `gid`; nothing when the listing fails before its end, as
// an account it did not reach could share the group.
std::optional<std::vector<AccountRecord>> accounts_with_primary_group(gid_t gid) {
    // Ends the listing however this function is left.
    struct Listing {
        // Rewinds to the first account, so a listing begun earlier in the process can't make this
        // one start midway.
        Listing() { ::setpwent(); }
        ~Listing() { ::endpwent(); }
        Listing(const Listing&) = delete;
        Listing& operator=(const Listing&) = delete;
    } listing;
    std::vector<AccountRecord> accounts;
    std::vector<char> buffer(kFirstBufferSize);
    while (true) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < kLargestBufferSize) {
            // The same entry is answered again with the larger buffer.
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == ENOENT || (error == 0 && found == nullptr)) {
            return accounts;
        }
        if (error != 0) {
            return std::nullopt;
        }
        if (entry.pw_gid == gid) {
            accounts.push_back(account_record(entry));
        }
    }
}

}  // namespace

bool is_user_private_group(const AccountRecord& owner, const GroupRecord& group,
                           std::span<const AccountRecord> with_primary_group) {
    const auto only_the_owner = [&owner](const AccountRecord& account) {
        return account.uid == owner.uid;
    };
    // all_of is true for an empty list, so a group without listed members passes. With owner uid
    // 1000 and group 1000 of the same name, the owner's own entry in `with_primary_group` is
    // accepted, while an account with uid 1001 there makes the answer false.
    return owner.primary_group == group.gid && group.name == owner.name &&
           std::ranges::all_of(
               group.members,
               [&owner](const std::string& member) { return member == owner.name; }) &&
           std::ranges::all_of(with_primary_group, only_the_owner);
}

bool is_user_private_group(uid_t owner, gid_t group) {
    const auto account = find_account(owner);
    const auto record = find_group(group);
    if (!account || !record) {
        return false;
    }
    // The full listing comes last, after the two single lookups have succeeded. A listing that
    // broke off is empty here and yields false.
    const auto sharing = accounts_with_primary_group(group);
    return sharing && is_user_private_group(*account, *record, *sharing);
}

std::string group_name(gid_t group) {
    if (auto record = find_group(group)) {
        return record->name;
    }
    return std::to_string(group);
}

}  // namespace velmora
