/*
 * Runs the retry loop with a scripted attempt in place of a real request and checks the final
 * text, the number of attempts, the time offered to each and the sleeps between them. `Script` is
 * passed with `std::ref`, so the loop works on the test's own object and its counters can be read
 * afterwards. When a script has durations it sleeps on the same virtual clock as the loop, which
 * makes attempts and waits draw on one deadline without real time passing. The remaining tests
 * cover the log lines, the deadline calculation, the wait formula and stopping.
 */
#include "api/retry_loop.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "api/dictation_service.h"
#include "common/log_capture.h"

namespace velmora::api {
namespace {

using std::chrono::milliseconds;

// Far more than the 1 s + 2 s of waits in a full failure, so the deadline plays no part in the
// tests that use it.
constexpr milliseconds kAmpleTime = std::chrono::minutes(5);

// Each attempt answers the next scripted outcome: empty text for success.
struct Script {
    std::vector<std::string> outcomes;
    // Also the index of the next outcome and duration.
    int calls = 0;
    // How long each attempt's request runs on `clock` before it answers, cut at the time it was
    // given (a server that never answers: milliseconds::max()); none when empty.
    std::vector<milliseconds> durations = {};
    // Must be set when `durations` is not empty, as the call operator then uses it without a
    // check.
    VirtualClock* clock = nullptr;
    std::vector<milliseconds> time_given = {};

    std::expected<void, std::string> operator()(milliseconds time_left) {
        // Recorded before the attempt uses up any time, so it is exactly what the loop offered.
        time_given.push_back(time_left);
        const auto index = static_cast<std::size_t>(calls++);
        if (index < durations.size()) {
            // Running time is played as a sleep, so it shows up in `clock.sleeps()` among the
            // loop's own waits. A duration of `max()` with 5 s left sleeps for 5 s, like a request
            // cut at its limit.
            clock->sleep_for(std::min(durations[index], time_left));
        }
        // `at` throws when the loop makes more attempts than were scripted, so an extra attempt
        // fails the test instead of reading past the end.
        const std::string outcome = outcomes.at(index);
        if (outcome.empty()) {
            return {};
        }
        return std::unexpected(outcome);
    }
};

// Success when `error` is empty, else exactly that error.
void expect_outcome(const std::expected<void, std::string>& result, const std::string& error,
                    const char* name) {
    // Three branches, because `error()` may not be called on a result that holds a value; an
    // unexpected success is reported separately.
    if (error.empty()) {
        EXPECT_TRUE(result) << name;
    } else if (!result) {
        EXPECT_EQ(result.error(), error) << name;
    } else {
        ADD_FAILURE() << name << ": succeeded, expected " << error;
    }
}

// "Authentication expired" stops the loop wherever it occurs in the error, even inside a JSON
// body, and that error is returned without the "failed after" wording. In the body case "e1" is
// retried after 1000 ms and the second attempt ends the loop, giving two attempts and one sleep.
// "User not authenticated" has no such effect and is wrapped like other errors.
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
        const auto result =
            run_retry_loop(kTranscriptionWording, clock, kAmpleTime, std::ref(script));
        expect_outcome(result, c.error, c.name);
        EXPECT_EQ(script.calls, c.attempts) << c.name;
        EXPECT_EQ(clock.sleeps(), c.sleeps) << c.name;
    }
}

// Masking applies to text behind "API error: " and to the log: "Pacijent ima temperaturu" becomes
// its length, 24. "e3" has no such prefix and is logged as it is. No waiting line follows the
// third failure, as no attempt comes after it.
TEST(RetryLoop, LogLinesOfAFullFailure) {
    logging::LogCapture capture;
    VirtualClock clock;
    // A reply body is masked; a redirect's text holds only the status and stays whole.
    Script script{{"API error: Pacijent ima temperaturu",
                   "API error: HTTP 307 redirect, not followed", "e3"}};
    const auto result = run_retry_loop(kSummarizationWording, clock, kAmpleTime, std::ref(script));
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
            "❌ Authenticated summarization failed on attempt 2: API error: HTTP 307 redirect, "
            "not followed",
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
    ASSERT_TRUE(run_retry_loop(kTranscriptionWording, clock, kAmpleTime, std::ref(script)));
    // The exact count rules out further lines, such as one about waiting or failing.
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_TRUE(capture.has(spdlog::level::info, "🔄 Authenticated transcription attempt 1 of 3"));
    EXPECT_TRUE(
        capture.has(spdlog::level::info, "✅ Authenticated transcription succeeded on attempt 1"));
}

TEST(RetryLoop, AttemptsAndWaitsShareOneDeadline) {
    using std::chrono::seconds;
    const milliseconds hangs = milliseconds::max();
    // In "the next attempt gets what is left", 10 s less 4 s of running and 1 s of waiting leaves
    // 5 s for the second attempt. In "no wait that reaches the deadline", 2 s are left after the
    // second failure and the next wait would be 2 s; a wait that takes all the remaining time is
    // not started, since nothing would be left to try with. In "a late success counts", 1 + 1 + 8
    // s ends exactly at the 10 s deadline and is still a success.
    const struct {
        const char* name;
        milliseconds deadline;
        std::vector<std::string> outcomes;
        std::vector<milliseconds> durations;
        std::string error;
        std::vector<milliseconds> time_given;
        std::vector<milliseconds> sleeps;  // the attempts' running times and the waits
    } cases[] = {
        {"a hanging server uses all of it, no retry",
         seconds(30),
         {"e1"},
         {hangs},
         "Transcription failed after 1 attempt (time limit reached). Last error: e1",
         {seconds(30)},
         {seconds(30)}},
        {"the next attempt gets what is left",
         seconds(10),
         {"e1", "e2"},
         {seconds(4), hangs},
         "Transcription failed after 2 attempts (time limit reached). Last error: e2",
         {seconds(10), seconds(5)},
         {seconds(4), seconds(1), seconds(5)}},
        {"no wait that reaches the deadline",
         seconds(3),
         {"e1", "e2"},
         {},
         "Transcription failed after 2 attempts (time limit reached). Last error: e2",
         {seconds(3), seconds(2)},
         {seconds(1)}},
        {"fast failures fit",
         seconds(10),
         {"e1", "e2", "e3"},
         {},
         "Transcription failed after 3 attempts. Last error: e3",
         {seconds(10), seconds(9), seconds(7)},
         {seconds(1), seconds(2)}},
        {"a late success counts",
         seconds(10),
         {"e1", ""},
         {seconds(1), seconds(8)},
         "",
         {seconds(10), seconds(8)},
         {seconds(1), seconds(1), seconds(8)}},
    };
    for (const auto& c : cases) {
        logging::LogCapture capture;
        VirtualClock clock;
        Script script{c.outcomes, 0, c.durations, &clock};
        const auto result =
            run_retry_loop(kTranscriptionWording, clock, c.deadline, std::ref(script));
        expect_outcome(result, c.error, c.name);
        EXPECT_EQ(script.time_given, c.time_given) << c.name;
        EXPECT_EQ(clock.sleeps(), c.sleeps) << c.name;
        // Ties the log to the error: the "no time left" line must appear when the text mentions
        // the time limit, and must be absent when the attempts ran out or one succeeded.
        EXPECT_EQ(capture.has(spdlog::level::err,
                              "💥 No time left for another authenticated transcription attempt"),
                  c.error.find("time limit") != std::string::npos)
            << c.name;
    }
}

TEST(RetryLoop, TranscriptionDeadlineScalesWithTheAudioWithinTheCeiling) {
    using std::chrono::seconds;
    const LoopDeadlines defaults;
    // The default is 30 s plus 1 s for each full 8192 bytes, at most 300 s. So 8191 bytes add
    // nothing, 8192 * 60 gives 30 + 60 = 90 s, and 8192 * 270 lands exactly on the ceiling. The
    // largest `size_t` checks that a huge size ends at the ceiling instead of overflowing into a
    // short deadline.
    const struct {
        std::size_t audio_bytes;
        milliseconds deadline;
    } cases[] = {
        {1, seconds(30)},
        {8191, seconds(30)},
        {8192, seconds(31)},
        {8192 * 60, seconds(90)},
        {8192 * 270, seconds(300)},
        {8192 * 271, seconds(300)},
        {MAX_AUDIO_SIZE, seconds(300)},
        {std::numeric_limits<std::size_t>::max(), seconds(300)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transcription_deadline(defaults, c.audio_bytes), c.deadline) << c.audio_bytes;
    }
    // A ceiling below the base wins.
    EXPECT_EQ(transcription_deadline({.transcription_ceiling = milliseconds(400)}, 1),
              milliseconds(400));
}

// The third value, 4 s, does not occur in the loop tests: with three attempts there are two waits,
// of 1 s and 2 s.
TEST(RetryLoop, WaitIsTwoToThePowerOfAttemptMinusOne) {
    EXPECT_EQ(retry_wait_seconds(1), 1u);
    EXPECT_EQ(retry_wait_seconds(2), 2u);
    EXPECT_EQ(retry_wait_seconds(3), 4u);
}

TEST(RetryLoop, StopDuringAWaitEndsWithTheLastError) {
    VirtualClock clock;
    std::stop_source stop;
    // Stop is requested before the loop begins, yet the first attempt still runs. It takes effect
    // at the wait, so "e1" comes back without the "failed after" wording and the second outcome is
    // not used.
    stop.request_stop();
    Script script{{"e1", "e2", "e3"}};
    const auto result = run_retry_loop(kTranscriptionWording, clock, kAmpleTime, std::ref(script),
                                       stop.get_token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "e1");
    EXPECT_EQ(script.calls, 1);
}

}  // namespace
}  // namespace velmora::api
