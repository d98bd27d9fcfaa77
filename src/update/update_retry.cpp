/*
 * Supplies the pieces retry_with_backoff is built from: the delay calculation, the log lines
 * around an attempt and the interruptible wait. An attempt line comes first, then either a success
 * line or a failure line, and a warning with a wait if another attempt follows. Time comes from
 * the manager's clock, so tests can control both timestamps and waits.
 */
#include "update/update_retry.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

#include "update/update_logging.h"

namespace velmora::update {
namespace {

// "2026-12-16 20:15:10 UTC" from the injected wall clock.
std::string utc_timestamp(Clock& clock) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(clock.wall_now());
    std::tm utc{};
    // Fills a local buffer instead of the shared one gmtime uses, so threads logging at once don't
    // overwrite each other.
    gmtime_r(&seconds, &utc);
    return fmt::format("{:%Y-%m-%d %H:%M:%S} UTC", utc);
}

}  // namespace

std::uint64_t retry_delay_ms(const UpdateRetryConfig& config, std::uint32_t attempt) {
    std::uint64_t delay = config.base_delay_ms;
    // With base 1000 and maximum 10000, attempts 1 to 5 give 1000, 2000, 4000, 8000 and 10000. At
    // 8000 the delay is over half the maximum, so it jumps to 10000 rather than doubling; this
    // also keeps the multiplication from overflowing. Attempt 0 gives the same as attempt 1.
    for (std::uint32_t n = 1; n < attempt && delay < config.max_delay_ms; ++n) {
        delay = delay > config.max_delay_ms / 2 ? config.max_delay_ms : delay * 2;
    }
    // Needed when the base itself exceeds the maximum, as the loop then never runs.
    return std::min(delay, config.max_delay_ms);
}

// Each line asks first whether it will be written: the version lookup and the clock reading
// are for written lines only.
void log_update_attempt(const UpdateManager& manager, std::string_view operation,
                        std::uint32_t attempt, std::uint32_t max_attempts) {
    const auto log = update_log();
    if (!log->should_log(spdlog::level::info)) {
        return;
    }
    // The version is looked up before the line is written, so an empty package version puts its
    // own warning ahead of this one.
    log->info("🔄 [UPDATE] {} attempt {}/{} - Version: {} - Timestamp: {}", operation, attempt,
              max_attempts, get_current_version(manager), utc_timestamp(manager.clock()));
}

void log_update_success(const UpdateManager& manager, std::string_view operation,
                        std::uint64_t duration_ms) {
    const auto log = update_log();
    if (!log->should_log(spdlog::level::info)) {
        return;
    }
    log->info(
        "🔄 [UPDATE] ✅ {} completed successfully - Duration: {}ms - Version: {} - Timestamp: {}",
        operation, duration_ms, get_current_version(manager), utc_timestamp(manager.clock()));
}

void log_update_failure(const UpdateManager& manager, std::string_view operation,
                        std::uint32_t attempt, std::uint32_t max_attempts,
                        const UpdateError& error) {
    const auto log = update_log();
    // Checks the error level, so failures are still written when the log is set too high for the
    // info lines.
    if (!log->should_log(spdlog::level::err)) {
        return;
    }
    log->error(
        "🔄 [UPDATE] ❌ {} failed - Attempt: {}/{} - Error: {} - Category: {} - Recoverable: {} "
        "- Version: {} - Timestamp: {}",
        operation, attempt, max_attempts, error.display(), category_name(error.kind),
        is_recoverable(error.kind), get_current_version(manager), utc_timestamp(manager.clock()));
}

bool wait_before_retry(UpdateManager& manager, std::string_view operation, std::uint32_t attempt,
                       std::uint32_t max_attempts, const UpdateError& error, std::stop_token stop) {
    const auto delay = retry_delay_ms(manager.retry(), attempt);
    update_log()->warn(
        "🔄 [UPDATE] ⚠️ {} failed (attempt {}/{}), retrying in {}ms - Error: {}", operation,
        attempt, max_attempts, delay, error.display());
    return manager.clock().sleep_for(std::chrono::milliseconds(delay), stop);
}

}  // namespace velmora::update
