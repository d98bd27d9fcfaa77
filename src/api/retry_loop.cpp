/*
 * Drives a caller's attempt until it succeeds, the session has expired, the attempts or the time
 * run out, or a stop is requested. The end time is fixed once at the start, and each attempt gets
 * what is left of it. The caller keeps any reply itself, since only success or an error text comes
 * back.
 */
#include "api/retry_loop.h"

#include <fmt/format.h>

#include <algorithm>

#include "api/loggable_error.h"
#include "common/logging.h"

namespace velmora::api {

// Attempts 1, 2 and 3 give 1, 2 and 4 seconds; the loop asks only about the first two, as it
// returns after the third failure.
std::uint64_t retry_wait_seconds(std::int32_t attempt) {
    std::uint64_t seconds = 1;
    for (std::int32_t i = 1; i < attempt; ++i) {
        seconds *= 2;
    }
    return seconds;
}

std::expected<void, std::string> run_retry_loop(const RetryWording& wording, Clock& clock,
                                                std::chrono::milliseconds deadline,
                                                const RetryAttempt& attempt, std::stop_token stop) {
    using std::chrono::milliseconds;
    const auto log = logging::logger("velmora_lib::api");
    const auto end = clock.now() + deadline;
    for (std::int32_t number = 1;; ++number) {
        log->info("🔄 Authenticated {} attempt {} of {}", wording.activity, number, kMaxAttempts);
        // At least one millisecond, so an attempt is not handed a zero or negative limit when the
        // clock has already passed the end.
        const auto time_left =
            std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(end - clock.now()));
        auto outcome = attempt(time_left);
        if (outcome) {
            log->info("✅ Authenticated {} succeeded on attempt {}", wording.activity, number);
            return {};
        }
        std::string& error = outcome.error();
        log->error("❌ Authenticated {} failed on attempt {}: {}", wording.activity, number,
                   loggable_error(error));
        // Comes before the attempt limit, so an expired session on the last attempt still returns
        // its own text without the "failed after" wording.
        if (error.find("Authentication expired") != std::string::npos) {
            return std::unexpected(std::move(error));
        }
        if (number >= kMaxAttempts) {
            log->error("💥 All authenticated {} attempts failed", wording.activity);
            return std::unexpected(fmt::format("{} failed after {} attempts. Last error: {}",
                                               wording.capitalised, kMaxAttempts, error));
        }
        const std::chrono::seconds wait(retry_wait_seconds(number));
        // With a 30-second deadline, a first failure at 29 seconds ends the loop: the 1-second
        // wait would finish exactly at the end.
        if (clock.now() + wait >= end) {
            log->error("💥 No time left for another authenticated {} attempt", wording.activity);
            return std::unexpected(
                fmt::format("{} failed after {} attempt{} (time limit reached). Last error: {}",
                            wording.capitalised, number, number == 1 ? "" : "s", error));
        }
        log->info("⏳ Waiting {} seconds before retry...", wait.count());
        // A stopped sleep returns the last attempt's error unchanged, not a text about the
        // cancellation.
        if (!clock.sleep_for(wait, stop)) {
            return std::unexpected(std::move(error));
        }
    }
}

}  // namespace velmora::api
