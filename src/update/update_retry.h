#pragma once

// The retry policy both the check ("update_check") and the installation
// ("update_installation") run under: recoverable failures are tried again after a doubling
// wait, anything else ends the operation at once.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string_view>

#include "update/update_error.h"
#include "update/update_manager.h"

namespace velmora::update {

// min(base × 2^(attempt − 1), max), attempt counted from 1.
std::uint64_t retry_delay_ms(const UpdateRetryConfig& config, std::uint32_t attempt);

void log_update_attempt(const UpdateManager& manager, std::string_view operation,
                        std::uint32_t attempt, std::uint32_t max_attempts);
void log_update_success(const UpdateManager& manager, std::string_view operation,
                        std::uint64_t duration_ms);
void log_update_failure(const UpdateManager& manager, std::string_view operation,
                        std::uint32_t attempt, std::uint32_t max_attempts,
                        const UpdateError& error);

// The warning and the wait after a recoverable failure; false when `stop` ended the wait.
bool wait_before_retry(UpdateManager& manager, std::string_view operation, std::uint32_t attempt,
                       std::uint32_t max_attempts, const UpdateError& error, std::stop_token stop);

// Calls `attempt` (answering std::expected<T, UpdateError>) afresh until it succeeds, fails
// with a kind that is not recoverable, or has used the manager's attempts; answers the last
// result unchanged. A stop request ends the retrying silently: an abandoned operation writes
// no further lines and waits no more.
template <typename Attempt>
auto retry_with_backoff(UpdateManager& manager, std::string_view operation, Attempt&& attempt,
                        std::stop_token stop = {}) -> decltype(attempt()) {
    const auto start = manager.clock().now();
    const std::uint32_t max_attempts = std::max<std::uint32_t>(manager.retry().max_attempts, 1);
    for (std::uint32_t n = 1;; ++n) {
        log_update_attempt(manager, operation, n, max_attempts);
        auto result = attempt();
        if (result) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                manager.clock().now() - start);
            log_update_success(manager, operation, static_cast<std::uint64_t>(elapsed.count()));
            return result;
        }
        if (stop.stop_requested()) {
            return result;
        }
        log_update_failure(manager, operation, n, max_attempts, result.error());
        if (!is_recoverable(result.error().kind) || n >= max_attempts ||
            !wait_before_retry(manager, operation, n, max_attempts, result.error(), stop)) {
            return result;
        }
    }
}

}  // namespace velmora::update
