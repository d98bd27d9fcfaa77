#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "common/json.h"

namespace velmora::audio {

using SystemTime = std::chrono::system_clock::time_point;

inline constexpr std::string_view kTimeBeforeEpochText = "SystemTime must be later than UNIX_EPOCH";
inline constexpr std::string_view kTimeOverflowText = "overflow deserializing SystemTime";

// {"secs_since_epoch": s, "nanos_since_epoch": n}; a time before 1970 cannot be written.
std::expected<json::OrderedJson, std::string> system_time_json(SystemTime time);

// As system_time_json, null for no time.
std::expected<json::OrderedJson, std::string> optional_system_time_json(
    const std::optional<SystemTime>& time);

// The time of whole seconds and nanoseconds since 1970 (nanoseconds past a second carry over);
// an error when the system clock cannot hold it.
std::expected<SystemTime, std::string> system_time_from_parts(std::uint64_t seconds,
                                                              std::uint64_t nanoseconds);

// Whole seconds since 1970 as the status answers give them: 0 for a time before it.
std::uint64_t whole_seconds_since_epoch(SystemTime time);

}  // namespace velmora::audio
