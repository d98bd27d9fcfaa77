/*
 * Drives the transcription and summarization calls against a scripted backend and checks the
 * returned text or exact error, the number of requests sent and the time slept. The tests change
 * the fixture's `services` (clock, deadlines, access settings) and script the backend, session and
 * converter before making a call. The clock decides how a test handles time: a virtual clock
 * records waits, a manual one holds the loop until the test advances it, and the real clock lets a
 * hanging request use up its deadline. Threaded tests wait for an observed state, such as a
 * request arriving or a caller queuing on `lock`, before taking the next step.
 */
#include "api/dictation_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "backend_fixture.h"
#include "common/log_capture.h"

namespace velmora::api {
namespace {

using std::chrono::milliseconds;
using testing::BackendTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using DictationServiceTest = BackendTest;

fakes::ScriptedReply status(int code, std::string body = {}) {
    return fakes::ScriptedReply{.status = code, .body = std::move(body)};
}

// The error phrase is matched with its capital letter. The 401 reply gives the fixed login text in
// place of its body and ends the loop after one request, while a 403 whose body says
// "authentication expired" counts as an ordinary API error and uses up three attempts. Waits fall
// between attempts, so three failures sleep 1000 ms and 2000 ms, with nothing after the last.
TEST_F(DictationServiceTest, RetryTableInVirtualTime) {
    const std::string expired = "Authentication expired. Please log in again.";
    const struct {
        const char* name;
        std::vector<fakes::ScriptedReply> replies;
        std::string outcome;  // the text, or "!" and the error
        std::size_t requests;
        std::vector<milliseconds> sleeps;
    } cases[] = {
        {"ok", {status(200, R"({"text":"a"})")}, "a", 1, {}},
        // Half a surrogate pair costs one character, not the dictation.
        {"lone surrogate escapes",
         {status(200, R"({"text":"pre \udc80 post \ud800"})")},
         "pre \uFFFD post \uFFFD",
         1,
         {}},
        {"fail fail ok",
         {status(500, "e1"), status(503, "e2"), status(200, R"({"text":"b"})")},
         "b",
         3,
         {milliseconds(1000), milliseconds(2000)}},
        {"three failures",
         {status(500, "e1"), status(500, "e2"), status(502, "down")},
         "!Transcription failed after 3 attempts. Last error: API error: down",
         3,
         {milliseconds(1000), milliseconds(2000)}},
        {"expired stops at once", {status(401, "whatever")}, "!" + expired, 1, {}},
        {"lower case is retried",
         {status(403, "authentication expired"), status(403, "authentication expired"),
          status(403, "authentication expired")},
         "!Transcription failed after 3 attempts. Last error: API error: authentication expired",
         3,
         {milliseconds(1000), milliseconds(2000)}},
    };
    for (const auto& c : cases) {
        // A backend per case starts the request count at zero, so `c.requests` can be compared
        // directly and unused replies of one case cannot leak into the next.
        fakes::FakeBackend fresh;
        // The base URL is a callable and the clock a pointer, and both refer to locals of this
        // pass. They have to be set again in each pass before the call.
        services.access.base_url = [&] { return fresh.url(); };
        for (const auto& reply : c.replies) {
            fresh.enqueue("POST", "/api/transcribe", reply);
        }
        VirtualClock virtual_time;
        services.clock = &virtual_time;
        const auto result = transcribe_with_retry(services, app, bytes("audio"));
        if (c.outcome.starts_with("!")) {
            ASSERT_FALSE(result) << c.name;
            // Drops the "!" marker, leaving the exact error text to compare.
            EXPECT_EQ(result.error(), c.outcome.substr(1)) << c.name;
        } else {
            ASSERT_TRUE(result) << c.name << ": " << result.error();
            EXPECT_EQ(result->text, c.outcome) << c.name;
        }
        EXPECT_EQ(fresh.request_count(), c.requests) << c.name;
        EXPECT_EQ(virtual_time.sleeps(), c.sleeps) << c.name;
    }
}

// The three replies carry different bodies, so the "c" in the error shows that the last failure is
// reported, not the first. The empty text is not refused up front: three requests go out for it.
TEST_F(DictationServiceTest, SummarizationRetriesWithItsOwnWording) {
    backend.enqueue("POST", "/api/summarize", status(500, "a"));
    backend.enqueue("POST", "/api/summarize", status(500, "b"));
    backend.enqueue("POST", "/api/summarize", status(500, "c"));
    const auto result = summarize_with_retry(services, app, SummarizationRequest{""});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Summarization failed after 3 attempts. Last error: API error: c");
    EXPECT_EQ(backend.request_count(), 3u);
}

TEST_F(DictationServiceTest, AudioSizeLimitsAreCheckedBeforeAnyRequest) {
    backend.reply_json("/api/transcribe", 200, R"({"text":"ok"})");
    const auto empty = transcribe_with_retry(services, app, {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Audio data is empty");

    // One byte over the limit: 25 * 1024 * 1024 = 26214400, plus 1 gives the 26214401 in the
    // message. The 0x5A filler is not WebM and would need converting, so the zero converter calls
    // below show that the size check comes before the conversion as well as before the request.
    std::vector<std::uint8_t> audio(MAX_AUDIO_SIZE + 1, 0x5A);
    const auto too_large = transcribe_with_retry(services, app, audio);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error(), "Audio data too large: 26214401 bytes (max 25MB)");
    EXPECT_EQ(backend.request_count(), 0u);
    EXPECT_EQ(converter->calls(), 0);

    // Now exactly 26214400 bytes, which is accepted: the limit is inclusive.
    audio.pop_back();
    const auto largest = transcribe_with_retry(services, app, audio);
    ASSERT_TRUE(largest) << largest.error();
    ASSERT_EQ(backend.request_count(), 1u);
    // The limit applies to the recording as handed in. The body that is sent holds more than the
    // audio, is larger than the limit and still goes out.
    EXPECT_GT(backend.requests()[0].body.size(), MAX_AUDIO_SIZE);
}

// Conversion stands outside the retry loop: three attempts share one converter call and send the
// same converted bytes. Converting inside an attempt would repeat the work on each failure.
TEST_F(DictationServiceTest, RecordingIsConvertedOnceForAllAttemptsOrRefusedBeforeAnyRequest) {
    backend.enqueue("POST", "/api/transcribe", status(500, "e1"));
    backend.enqueue("POST", "/api/transcribe", status(503, "e2"));
    backend.enqueue("POST", "/api/transcribe", status(200, R"({"text":"ok"})"));
    const auto result = transcribe_with_retry(services, app, bytes("mp4 recording"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(converter->calls(), 1);
    const auto sent = backend.requests("/api/transcribe");
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& request : sent) {
        // The fake converter's output is the input behind the four EBML magic bytes, so finding
        // both together shows that the converted recording was sent, not the original.
        EXPECT_THAT(request.body, HasSubstr("\x1A\x45\xDF\xA3mp4 recording"));
    }

    converter->fail("Could not determine type of stream (typefind)");
    // A failed conversion is returned without the "failed after N attempts" wording, since no
    // attempt was made. The request count below is still the 3 from the first half.
    const auto refused = transcribe_unified(services, app, bytes("not a recording"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Audio data is not a recording that can be converted to WebM: Could not determine "
              "type of stream (typefind)");
    EXPECT_EQ(backend.request_count(), 3u);
}

TEST_F(DictationServiceTest, TranscriptionsRunOneAtATimeInArrivalOrderWhileSummariesPass) {
    backend.reply("POST", "/api/transcribe",
                  {.status = 200, .body = R"({"text":"ok"})", .hold = true});
    backend.reply_json("/api/summarize", 200,
                       R"({"anamneza":"a","klinickiNalaz":"b","predlogTerapije":"c"})");
    std::vector<std::jthread> transcriptions;
    // Each thread is started once the one before it has a known place. The first must have its
    // request at the backend, which means it holds the lock; the second must show as one waiter
    // and the third as two. Without these waits the scheduler would decide the arrival order, and
    // the order check at the end would mean nothing.
    for (int i = 1; i <= 3; ++i) {
        transcriptions.emplace_back([this, i] {
            // Sixteen copies of the digit '1', '2' or '3' mark whose audio a request body carries.
            const std::vector<std::uint8_t> audio(16, static_cast<std::uint8_t>('0' + i));
            EXPECT_TRUE(transcribe_unified(services, app, audio));
        });
        if (i == 1) {
            ASSERT_TRUE(backend.wait_for_requests(1));
        } else {
            while (lock.waiting() != static_cast<std::size_t>(i - 1)) {
                std::this_thread::yield();
            }
        }
    }
    // The first transcription holds the lock and its request hangs; a summary still goes
    // through, and the queued transcriptions have sent nothing.
    const auto summary = summarize_unified(services, app, SummarizationRequest{"t"});
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(backend.requests("/api/transcribe").size(), 1u);

    // The held reply has to be released before `clear()`, because destroying a `jthread` joins it
    // and the first one is still waiting for that reply. After `clear()` the three calls have
    // finished and the request list is final.
    backend.release_held();
    transcriptions.clear();
    const auto sent = backend.requests("/api/transcribe");
    ASSERT_EQ(sent.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_THAT(sent[static_cast<std::size_t>(i)].body,
                    HasSubstr(std::string(16, static_cast<char>('1' + i))));
    }
}

// Polls `done` until it holds; false after a minute (a safety net, not a timing check).
template <typename Condition>
bool eventually(Condition done) {
    // Measured on the steady clock, so the limit holds whichever clock `services` uses.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST_F(DictationServiceTest, AServerThatNeverAnswersReleasesTheLockByTheDeadline) {
    // Real time, so the request's own duration counts against the deadline.
    services.clock = &real_clock();
    // The ceiling is below the normal base time for even the shortest audio, so it becomes the
    // whole deadline of 400 ms.
    services.deadlines.transcription_ceiling = milliseconds(400);
    backend.enqueue("POST", "/api/transcribe", {.status = 200, .hold = true});
    backend.reply_json("/api/transcribe", 200, R"({"text":"next"})");

    // The threads write these and the test reads them after the joins. A default `std::expected`
    // holds a value, so for `queued` it is the text "next", not success alone, that shows the call
    // ran.
    std::expected<TranscriptionResponse, std::string> hung;
    std::expected<TranscriptionResponse, std::string> queued;
    std::jthread first([&] { hung = transcribe_unified(services, app, bytes("audio")); });
    ASSERT_TRUE(backend.wait_for_requests(1));
    // Started after the first request has arrived, so the held reply goes to the first call and
    // the normal one to this.
    std::jthread second([&] { queued = transcribe_unified(services, app, bytes("audio")); });
    ASSERT_TRUE(eventually([&] { return lock.waiting() == 1; }));
    first.join();
    second.join();

    ASSERT_FALSE(hung);
    // Only the start is compared because the message goes on with the time the request was given,
    // which varies in real time.
    EXPECT_THAT(hung.error(),
                StartsWith("Transcription failed after 1 attempt (time limit reached). Last "
                           "error: Failed to send request: error sending request for url (" +
                           backend.url() + "/api/transcribe): no complete reply within "));
    // The lock came free and the one queued behind ran.
    ASSERT_TRUE(queued) << queued.error();
    EXPECT_EQ(queued->text, "next");
    EXPECT_EQ(backend.request_count(), 2u);
}

TEST_F(DictationServiceTest, TheSummaryLoopEndsByItsDeadline) {
    services.clock = &real_clock();
    services.deadlines.summary = milliseconds(300);
    // A standing reply that hangs would hold a second attempt too. The single request at the end
    // shows that the loop stopped because its time was used up.
    backend.reply("POST", "/api/summarize", {.status = 200, .hold = true});
    const auto result = summarize_unified(services, app, SummarizationRequest{"t"});
    ASSERT_FALSE(result);
    // The request got what was left of the 300 ms when it started.
    EXPECT_THAT(result.error(),
                StartsWith("Summarization failed after 1 attempt (time limit reached). Last "
                           "error: Failed to send request: error sending request for url (" +
                           backend.url() + "/api/summarize): no complete reply within "));
    EXPECT_EQ(backend.request_count(), 1u);
}

TEST_F(DictationServiceTest, AStalledAttemptIsCutByTheLowSpeedLimitAndRetried) {
    logging::LogCapture capture;
    backend.enqueue("POST", "/api/transcribe", {.status = 200, .hold = true});
    backend.reply_json("/api/transcribe", 200, R"({"text":"ok"})");
    // A transfer below 1000 bytes per second for one second is cut off. Unlike a request that runs
    // into the deadline, this leaves time for a retry, which gets the normal reply.
    services.access.low_speed_bytes_per_second = 1000;
    services.access.low_speed_window = std::chrono::seconds(1);
    const auto result = transcribe_unified(services, app, bytes("audio"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->text, "ok");
    EXPECT_TRUE(capture.has(spdlog::level::err,
                            "❌ Authenticated transcription failed on attempt 1: Failed to send "
                            "request: error sending request for url (" +
                                backend.url() +
                                "/api/transcribe): fewer than 1000 bytes per second moved "
                                "for 1 s"));
}

// The session is checked before the loop starts, so its error comes back bare and no attempt is
// logged. The same error arising inside the loop is wrapped in the "failed after 3 attempts" text.
TEST_F(DictationServiceTest, UnifiedWithoutASessionRunsNoLoop) {
    logging::LogCapture capture;
    sessions->sign_out();
    const auto result = transcribe_unified(services, app, bytes("audio"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "User not authenticated");
    EXPECT_TRUE(capture.has(spdlog::level::info, "🎤 Starting unified transcription..."));
    EXPECT_FALSE(capture.contains("attempt"));
    // Here looking up the session fails, which is different from being signed out; that error is
    // passed on unchanged.
    sessions->fail("Failed to get app data directory: x");
    EXPECT_EQ(summarize_unified(services, app, SummarizationRequest{"t"}).error(),
              "Failed to get app data directory: x");
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(DictationServiceTest, UnifiedEmptyAudioLogsStartAndSessionThenRefuses) {
    logging::LogCapture capture;
    const auto result = transcribe_unified(services, app, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Audio data is empty");
    std::vector<std::string> messages;
    for (const auto& line : capture.lines()) {
        messages.push_back(line.message);
    }
    // Comparing the whole list fixes the order: the session is checked before the audio size, and
    // no attempt line follows the refusal.
    EXPECT_EQ(messages,
              (std::vector<std::string>{"🎤 Starting unified transcription...",
                                        "🔐 User is authenticated, using authenticated endpoint"}));
}

// The session is looked up again for each attempt. The first attempt gets the 500, and after the
// sign-out the second and third fail without sending anything, so one request is counted for three
// attempts.
TEST_F(DictationServiceTest, SignOutBetweenAttemptsFailsTheRemainingOnes) {
    // Manual virtual time: the loop sleeps until the test moves the clock.
    VirtualClock manual(false);
    services.clock = &manual;
    backend.reply("POST", "/api/transcribe", status(500, "busy"));
    std::expected<TranscriptionResponse, std::string> result;
    std::jthread call([&] { result = transcribe_unified(services, app, bytes("audio")); });
    while (manual.sleepers() != 1) {
        std::this_thread::yield();
    }
    // The loop is asleep in its first wait here. Signing out before moving the clock ensures that
    // the second attempt already finds no session.
    sessions->sign_out();
    manual.advance(milliseconds(1000));
    // Both conditions are needed: one sleeper could still be the first wait not yet woken, while
    // two recorded sleeps show that the 2000 ms wait has been reached.
    while (manual.sleeps().size() != 2 || manual.sleepers() != 1) {
        std::this_thread::yield();
    }
    manual.advance(milliseconds(2000));
    call.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Transcription failed after 3 attempts. Last error: User not authenticated");
    EXPECT_EQ(backend.request_count(), 1u);
}

// The name is in the body of a failed reply and in a successful transcript, so both ways into the
// log are covered. The failed body is replaced by its length: "Pacijent Petar ima bol" has 22
// characters.
TEST_F(DictationServiceTest, TranscriptsNeverReachTheLog) {
    logging::LogCapture capture;
    backend.enqueue("POST", "/api/transcribe", status(500, "Pacijent Petar ima bol"));
    backend.enqueue("POST", "/api/transcribe", status(200, R"({"text":"Pacijent Petar ima bol"})"));
    const auto result = transcribe_unified(services, app, bytes("audio"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(capture.contains("Petar"));
    EXPECT_TRUE(capture.has(
        spdlog::level::err,
        "❌ Authenticated transcription failed on attempt 1: API error: <redacted, 22 chars>"));
}

}  // namespace
}  // namespace velmora::api
