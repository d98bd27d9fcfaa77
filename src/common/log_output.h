#pragma once

#include <spdlog/common.h>

#include <optional>
#include <string_view>

namespace velmora::logging {

// The environment variable that turns on log output for support and for the desktop tests.
inline constexpr const char* kLogVariable = "VELMORA_LOG";

// The lowest level a VELMORA_LOG value asks for ("trace", "debug", "info", "warn", "error",
// any case); none for an empty or unknown value, which keeps the program silent.
std::optional<spdlog::level::level_enum> requested_log_level(std::string_view value);

// Adds a standard-error sink at the level VELMORA_LOG asks for. Without the variable nothing
// is written: the program configures no log output of its own. Answers whether a sink was added.
bool enable_log_output_from_environment();

}  // namespace velmora::logging
