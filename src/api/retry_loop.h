#pragma once

// Up to three attempts with waits of 1 and 2 seconds between them, all within one deadline; an
// expired session ends the loop at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace velmora::api {

inline constexpr std::int32_t kMaxAttempts = 3;

// Seconds to wait after failed attempt `attempt` (1-based): 2 to the power attempt - 1.
std::uint64_t retry_wait_seconds(std::int32_t attempt);

// The words a loop's log lines and final error use.
struct RetryWording {
    std::string_view activity;     // "transcription"
    std::string_view capitalised;  // "Transcription"
};

inline constexpr RetryWording kTranscriptionWording{"transcription", "Transcription"};
inline constexpr RetryWording kSummarizationWording{"summarization", "Summarization"};

// One attempt, handed the time left before the loop's deadline to bound its request by.
using RetryAttempt =
    std::function<std::expected<void, std::string>(std::chrono::milliseconds time_left)>;

// Runs `attempt` until it succeeds, fails with "Authentication expired" in its text, or has
// failed three times ("{capitalised} failed after 3 attempts. Last error: {e}"). The loop,
// its waits included, ends by `deadline`: when a wait would leave no time for the next
// attempt it ends at once ("{capitalised} failed after {n} attempt(s) (time limit reached).
// Last error: {e}"). A stop request during a wait ends the loop with the last error.
std::expected<void, std::string> run_retry_loop(const RetryWording& wording, Clock& clock,
                                                std::chrono::milliseconds deadline,
                                                const RetryAttempt& attempt,
                                                std::stop_token stop = {});

}  // namespace velmora::api
