#include "api/retry_loop.h"

#include <fmt/format.h>

#include "api/loggable_error.h"
#include "common/logging.h"

namespace velmora::api {

std::uint64_t retry_wait_seconds(std::int32_t attempt) {
    std::uint64_t seconds = 1;
    for (std::int32_t i = 1; i < attempt; ++i) {
        seconds *= 2;
    }
    return seconds;
}

std::expected<void, std::string> run_retry_loop(
    const RetryWording& wording, Clock& clock,
    const std::function<std::expected<void, std::string>()>& attempt, std::stop_token stop) {
    const auto log = logging::logger("velmora_lib::api");
    for (std::int32_t number = 1;; ++number) {
        log->info("🔄 Authenticated {} attempt {} of {}", wording.activity, number, kMaxAttempts);
        auto outcome = attempt();
        if (outcome) {
            log->info("✅ Authenticated {} succeeded on attempt {}", wording.activity, number);
            return {};
        }
        std::string& error = outcome.error();
        log->error("❌ Authenticated {} failed on attempt {}: {}", wording.activity, number,
                   loggable_error(error));
        if (error.find("Authentication expired") != std::string::npos) {
            return std::unexpected(std::move(error));
        }
        if (number >= kMaxAttempts) {
            log->error("💥 All authenticated {} attempts failed", wording.activity);
            return std::unexpected(fmt::format("{} failed after {} attempts. Last error: {}",
                                               wording.capitalised, kMaxAttempts, error));
        }
        const std::uint64_t wait = retry_wait_seconds(number);
        log->info("⏳ Waiting {} seconds before retry...", wait);
        if (!clock.sleep_for(std::chrono::seconds(wait), stop)) {
            return std::unexpected(std::move(error));
        }
    }
}

}  // namespace velmora::api
