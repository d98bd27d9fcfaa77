/*
 * Logs masked feedback, waits briefly and returns a fixed confirmation.
 */
#include "account/feedback.h"

#include <chrono>
#include <utility>

#include "account/utf8_text.h"
#include "common/clock.h"
#include "common/log_masking.h"
#include "common/logging.h"

namespace velmora::account {

std::string submit_feedback(const std::string& feedback, const std::optional<std::string>& email,
                            Clock& clock, std::stop_token stop) {
    auto log = logging::logger("velmora_lib");
    // For the address, this line records only whether one was given, as true or false.
    log->info("Submitting feedback: {} chars, email: {}", count_characters(feedback),
              email.has_value());
    log->info("Feedback content: {}", logging::masked(feedback));
    if (email) {
        log->info("User email: {}", logging::masked(*email));
    }
    // The outcome of the wait is not checked, so a stopped wait leads to the same answer as a full
    // one.
    clock.sleep_for(std::chrono::milliseconds(500), std::move(stop));
    log->info("Feedback submitted successfully");
    return "Feedback submitted successfully";
}

}  // namespace velmora::account
