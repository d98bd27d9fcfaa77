/*
 * Converts system clock times to and from the pair of whole seconds and leftover nanoseconds used
 * in JSON. Values that one side cannot represent come back as error texts instead of wrapped
 * numbers: a time before 1970 when writing, a time past the clock's range when reading. The
 * whole-seconds helper answers 0 for early times instead of failing.
 */
#include "audio/system_time_json.h"

#include <limits>

namespace velmora::audio {

std::expected<json::OrderedJson, std::string> system_time_json(SystemTime time) {
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
    // Must come before the unsigned casts below, which would turn a negative count into a huge
    // positive one.
    if (since_epoch.count() < 0) {
        return std::unexpected(std::string(kTimeBeforeEpochText));
    }
    // Truncation leaves the remainder in 0 to 999,999,999: 1.5 s gives 1 and 500,000,000.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    json::OrderedJson value = json::OrderedJson::object();
    value["secs_since_epoch"] = static_cast<std::uint64_t>(seconds.count());
    value["nanos_since_epoch"] = static_cast<std::uint32_t>((since_epoch - seconds).count());
    return value;
}

std::expected<json::OrderedJson, std::string> optional_system_time_json(
    const std::optional<SystemTime>& time) {
    if (!time) {
        return json::OrderedJson(nullptr);
    }
    return system_time_json(*time);
}

std::expected<SystemTime, std::string> system_time_from_parts(std::uint64_t seconds,
                                                              std::uint64_t nanoseconds) {
    using Rep = std::chrono::system_clock::duration::rep;
    constexpr std::uint64_t kPerSecond = 1'000'000'000;
    constexpr auto kTicksPerSecond = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds{1})
            .count());
    // Carries full seconds over: 5 s and 2,300,000,000 ns become 7 s and 300,000,000 ns.
    seconds += nanoseconds / kPerSecond;
    nanoseconds %= kPerSecond;
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
    // Keeps one second of headroom for the nanoseconds added below. With a 64-bit nanosecond clock
    // the largest accepted value is 9,223,372,035 seconds.
    if (seconds > (limit - kTicksPerSecond) / kTicksPerSecond) {
        return std::unexpected(std::string(kTimeOverflowText));
    }
    return SystemTime{} + std::chrono::seconds{static_cast<Rep>(seconds)} +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(
               std::chrono::nanoseconds{static_cast<Rep>(nanoseconds)});
}

std::uint64_t whole_seconds_since_epoch(SystemTime time) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    // duration_cast truncates toward zero, so a time in the last second before 1970 reads 0 too.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace velmora::audio
