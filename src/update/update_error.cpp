/*
 * Keeps the prefix, category name and recoverable flag of each error kind in one table, which the
 * display text and both lookups read.
 */
#include "update/update_error.h"

#include <array>

namespace velmora::update {
namespace {

struct KindText {
    std::string_view prefix;
    std::string_view category;
    bool recoverable;
};

// Rows are found by the enum's number, so their order must match it: DiskSpace is 6 and reads the
// seventh row. A new kind needs a row at the same position.
constexpr std::array<KindText, 9> kKinds = {{
    {"Network error: ", "network", true},
    {"Download error: ", "download", true},
    {"Installation error: ", "installation", false},
    {"Verification error: ", "verification", false},
    {"Timeout error: ", "timeout", true},
    {"Permission error: ", "permission", false},
    {"Disk space error: ", "disk_space", false},
    {"Corrupted file error: ", "corrupted_file", true},
    {"General error: ", "general", false},
}};

const KindText& text_of(UpdateErrorKind kind) {
    return kKinds[static_cast<std::size_t>(kind)];
}

}  // namespace

std::string UpdateError::display() const {
    std::string text(text_of(kind).prefix);
    text += message;
    return text;
}

std::string_view category_name(UpdateErrorKind kind) {
    return text_of(kind).category;
}

bool is_recoverable(UpdateErrorKind kind) {
    return text_of(kind).recoverable;
}

}  // namespace velmora::update
