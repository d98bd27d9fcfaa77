#pragma once

// The one value every failed update check or installation becomes: a kind and an English
// message. The kind decides what the page is told, whether the operation is tried again and
// which Serbian sentence the user reads.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::update {

// The numbering is the order the tables below are indexed by.
enum class UpdateErrorKind : std::uint8_t {
    Network,
    Download,
    Installation,
    Verification,
    Timeout,
    Permission,
    DiskSpace,
    CorruptedFile,
    General,
};

struct UpdateError {
    UpdateErrorKind kind = UpdateErrorKind::General;
    std::string message;

    // "Network error: {message}": what the commands answer, the logs print and the page reads
    // the kind from.
    std::string display() const;

    bool operator==(const UpdateError&) const = default;
};

// "network", "disk_space", ...
std::string_view category_name(UpdateErrorKind kind);

// Network, Download, Timeout and CorruptedFile are worth another attempt.
bool is_recoverable(UpdateErrorKind kind);

}  // namespace velmora::update
