/*
 * Prepares error texts for log lines: redirect errors and unknown texts pass unchanged, while the
 * text after a known prefix is masked.
 */
#include "api/loggable_error.h"

#include <fmt/format.h>

#include <array>

#include "api/backend_connection.h"
#include "common/log_masking.h"

namespace velmora::api {

std::string loggable_error(std::string_view error) {
    // Tested before the prefixes, so a redirect's text stays whole even if it begins with one.
    if (is_redirect_error(error)) {
        return std::string(error);
    }
    static constexpr std::array<std::string_view, 2> kContentPrefixes = {
        "API error: ", "Failed to parse response: "};
    for (const std::string_view prefix : kContentPrefixes) {
        if (error.starts_with(prefix)) {
            return fmt::format("{}{}", prefix, logging::masked(error.substr(prefix.size())));
        }
    }
    return std::string(error);
}

}  // namespace velmora::api
