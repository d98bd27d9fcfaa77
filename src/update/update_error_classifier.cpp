#include "update/update_error_classifier.h"

#include <array>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "common/unicode_lowercase.h"

namespace velmora::update {
namespace {

struct KeywordRow {
    std::initializer_list<std::string_view> keywords;
    UpdateErrorKind kind;
};

// Plain substrings, no word boundaries: "namespace" counts as "space". The order matters, since
// a text naming both a download and the network is a network error.
const std::array<KeywordRow, 8> kRows = {{
    {{"network", "connection", "dns"}, UpdateErrorKind::Network},
    {{"download", "fetch"}, UpdateErrorKind::Download},
    {{"install", "extract"}, UpdateErrorKind::Installation},
    {{"signature", "verify", "invalid"}, UpdateErrorKind::Verification},
    {{"timeout"}, UpdateErrorKind::Timeout},
    {{"permission", "access denied"}, UpdateErrorKind::Permission},
    {{"space", "disk"}, UpdateErrorKind::DiskSpace},
    {{"corrupt", "checksum"}, UpdateErrorKind::CorruptedFile},
}};

}  // namespace

UpdateError classify_update_error(std::string service_error) {
    const std::string lowered = lowercase_full(service_error);
    for (const auto& row : kRows) {
        for (const auto keyword : row.keywords) {
            if (lowered.find(keyword) != std::string::npos) {
                return {row.kind, std::move(service_error)};
            }
        }
    }
    return {UpdateErrorKind::General, std::move(service_error)};
}

}  // namespace velmora::update
