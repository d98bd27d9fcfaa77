/*
 * Compares each argument with a table that pairs an option name with the settings member it fills.
 * The settings are taken by value, so an error partway leaves the caller's object unchanged.
 */
#include <array>
#include <utility>

#include "app/release_settings.h"

namespace velmora::app {

std::expected<ReleaseSettings, std::string> apply_release_options(
    ReleaseSettings settings, std::span<const std::string_view> arguments) {
    const std::array<std::pair<std::string_view, std::string ReleaseSettings::*>, 3> options{{
        {"--update-endpoint", &ReleaseSettings::update_endpoint},
        {"--update-public-key", &ReleaseSettings::update_public_key},
        {"--accessibility-helper", &ReleaseSettings::accessibility_helper},
    }};
    for (const auto argument : arguments) {
        for (const auto& [name, member] : options) {
            if (!argument.starts_with(name)) {
                continue;
            }
            const auto rest = argument.substr(name.size());
            // "--update-endpoint=x" leaves "=x" and goes on; "--update-endpoints=x" leaves "s=x"
            // and is skipped.
            if (!rest.empty() && rest.front() != '=') {
                continue;  // another option that merely starts alike
            }
            // Tested before the value, so such a build answers "unknown option" even for a bare
            // name.
            if (!settings.allow_loopback_http) {
                return std::unexpected("unknown option " + std::string(name) +
                                       " (only the update test builds accept it)");
            }
            // Covers both the bare name (size 0) and a lone "=" (size 1).
            if (rest.size() <= 1) {
                return std::unexpected("option " + std::string(name) +
                                       " needs a value: " + std::string(name) + "=...");
            }
            // A repeated option overwrites the earlier value.
            settings.*member = std::string(rest.substr(1));
        }
    }
    return settings;
}

}  // namespace velmora::app
