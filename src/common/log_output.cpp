/*
 * Turns on standard-error logging when the environment asks for it. The variable's text is mapped
 * to a level, and a sink with that level joins the fan-out shared by the loggers. The first
 * successful call fixes the level for the process.
 */
#include "common/log_output.h"

#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "common/logging.h"

namespace velmora::logging {

std::optional<spdlog::level::level_enum> requested_log_level(std::string_view value) {
    std::string lowered(value);
    // std::tolower is undefined for negative values, so the bytes pass through as unsigned char.
    std::ranges::transform(lowered, lowered.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::array<std::pair<std::string_view, spdlog::level::level_enum>, 6> kLevels{{
        {"trace", spdlog::level::trace},
        {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},
        {"warn", spdlog::level::warn},
        {"warning", spdlog::level::warn},
        {"error", spdlog::level::err},
    }};
    for (const auto& [name, level] : kLevels) {
        if (lowered == name) {
            return level;
        }
    }
    return std::nullopt;
}

bool enable_log_output_from_environment() {
    const char* value = std::getenv(kLogVariable);
    if (value == nullptr) {
        return false;
    }
    const auto level = requested_log_level(value);
    // An unknown value returns before the once flag is touched, so a later call can still add the
    // sink.
    if (!level) {
        return false;
    }
    // Once per process, however many callers ask: a second sink would double every line.
    static std::once_flag added;
    // Local to the call, so only the caller whose lambda ran answers true.
    bool added_now = false;
    std::call_once(added, [&] {
        auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        // Level and pattern are set before the sink is added, so no line reaches it unfiltered or
        // in another format.
        sink->set_level(*level);
        sink->set_pattern("%Y-%m-%d %H:%M:%S.%e %l [%n] (thread %t) %v");
        add_sink(sink);
        added_now = true;
    });
    return added_now;
}

}  // namespace velmora::logging
