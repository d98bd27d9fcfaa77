#include "api/retry_loop.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/log_capture.h"

namespace velmora::api {
namespace {

using std::chrono::milliseconds;

// Each attempt answers the next scripted outcome: empty text for success.
struct Script {
    std::vector<std::string> outcomes;
    int calls = 0;
    std::expected<void, std::string> operator()() {
        const std::string outcome = outcomes.at(static_cast<std::size_t>(calls++));
        if (outcome.empty()) {
            return {};
        }
        return std::unexpected(outcome);
    }
};

TEST(RetryLoop, AttemptsWaitsAndFinalTexts) {
    const std::string expired = "Authentication expired. Please log in again.";
    const struct {
        const char* name;
        std::vector<std::string> outcomes;
        std::string error;  // empty: success
        int attempts;
        std::vector<milliseconds> sleeps;
    } cases[] = {
        {"ok", {""}, "", 1, {}},
        {"fail fail ok", {"e1", "e2", ""}, "", 3, {milliseconds(1000), milliseconds(2000)}},
        {"three failures",
         {"e1", "e2", "User not authenticated"},
         "Transcription failed after 3 attempts. Last error: User not authenticated",
         3,
         {milliseconds(1000), milliseconds(2000)}},
        {"expired stops at once", {expired}, expired, 1, {}},
        {"phrase inside a body stops too",
         {"e1", "API error: {\"detail\":\"Authentication expired\"}"},
         "API error: {\"detail\":\"Authentication expired\"}",
         2,
         {milliseconds(1000)}},
        {"lower case is retried",
         {"API error: authentication expired", "API error: authentication expired",
          "API error: authentication expired"},
         "Transcription failed after 3 attempts. Last error: API error: authentication expired",
         3,
         {milliseconds(1000), milliseconds(2000)}},
    };
    for (const auto& c : cases) {
        VirtualClock clock;
        Script script{c.outcomes};
        const auto result = run_retry_loop(kTranscriptionWording, clock, std::ref(script));
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), c.error) << c.name;
        }
        EXPECT_EQ(script.calls, c.attempts) << c.name;
        EXPECT_EQ(clock.sleeps(), c.sleeps) << c.name;
    }
}

TEST(RetryLoop, LogLinesOfAFullFailure) {
    logging::LogCapture capture;
    VirtualClock clock;
    Script script{{"API error: Pacijent ima temperaturu", "e2", "e3"}};
    const auto result = run_retry_loop(kSummarizationWording, clock, std::ref(script));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Summarization failed after 3 attempts. Last error: e3");
    std::vector<std::string> messages;
    for (const auto& line : capture.lines()) {
        EXPECT_EQ(line.target, "velmora_lib::api");
        messages.push_back(line.message);
    }
    EXPECT_EQ(
        messages,
        (std::vector<std::string>{
            "🔄 Authenticated summarization attempt 1 of 3",
            "❌ Authenticated summarization failed on attempt 1: API error: <redacted, 24 chars>",
            "⏳ Waiting 1 seconds before retry...",
            "🔄 Authenticated summarization attempt 2 of 3",
            "❌ Authenticated summarization failed on attempt 2: e2",
            "⏳ Waiting 2 seconds before retry...",
            "🔄 Authenticated summarization attempt 3 of 3",
            "❌ Authenticated summarization failed on attempt 3: e3",
            "💥 All authenticated summarization attempts failed",
        }));
    EXPECT_TRUE(
        capture.has(spdlog::level::err, "💥 All authenticated summarization attempts failed"));
}

TEST(RetryLoop, SuccessLogsOneAttemptAndOneSuccessLine) {
    logging::LogCapture capture;
    VirtualClock clock;
    Script script{{""}};
    ASSERT_TRUE(run_retry_loop(kTranscriptionWording, clock, std::ref(script)));
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_TRUE(capture.has(spdlog::level::info, "🔄 Authenticated transcription attempt 1 of 3"));
    EXPECT_TRUE(
        capture.has(spdlog::level::info, "✅ Authenticated transcription succeeded on attempt 1"));
}

TEST(RetryLoop, WaitIsTwoToThePowerOfAttemptMinusOne) {
    EXPECT_EQ(retry_wait_seconds(1), 1u);
    EXPECT_EQ(retry_wait_seconds(2), 2u);
    EXPECT_EQ(retry_wait_seconds(3), 4u);
}

TEST(RetryLoop, StopDuringAWaitEndsWithTheLastError) {
    VirtualClock clock;
    std::stop_source stop;
    stop.request_stop();
    Script script{{"e1", "e2", "e3"}};
    const auto result =
        run_retry_loop(kTranscriptionWording, clock, std::ref(script), stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "e1");
    EXPECT_EQ(script.calls, 1);
}

}  // namespace
}  // namespace velmora::api
