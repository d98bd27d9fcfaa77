/*
 * These tests script the update service, run a check on virtual time and then read the result,
 * events, waits and log. The full check makes up to three attempts of 3 seconds each, with waits
 * between them, and reports an error once, after the last attempt; errors judged permanent end it
 * at once. The simple check makes one attempt and sends no events. Events, log lines and call
 * counts add up over a whole test, so their order relative to each check matters.
 */
#include "update/update_check.h"

#include "update_fixture.h"

namespace velmora::update {
namespace {

using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;
using testing::CheckStep;
using namespace std::chrono_literals;

class UpdateCheckTest : public testing::UpdateTest {
  protected:
    // Builds a new manager for each call, so two checks in one test share the service, clock and
    // log but no manager state.
    std::expected<UpdateInfo, UpdateError> check() {
        UpdateManager manager(app, clock);
        return check_for_updates(manager);
    }
};

// No script is set here: the service's default answer is that nothing is offered.
TEST_F(UpdateCheckTest, NothingOfferedAnswersAndAnnouncesTheNotFoundForm) {
    const auto result = check();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, no_update_info("1.0.1"));
    EXPECT_EQ(events(), (std::vector<std::string>{"update-progress", "no-update-available"}));
    // The helper writes each progress event as stage, percentage and message in one string.
    EXPECT_EQ(progress(), std::vector<std::string>{"Checking 0 Checking for updates..."});
    // The absent values are sent as explicit nulls, so the keys are there for a reader in every
    // case.
    EXPECT_EQ(payload_of("no-update-available"),
              json::Json::parse(R"({"available":false,"current_version":"1.0.1",
                 "latest_version":null,"download_url":null,"release_notes":null})"));
    EXPECT_TRUE(log.has(info, "🔄 [UPDATE] ✅ No updates available"));
    EXPECT_TRUE(
        log.has(spdlog::level::debug, "🔄 [UPDATE] Progress: 0.0% - Checking for updates..."));
}

TEST_F(UpdateCheckTest, AnOfferCarriesTheRunningVersionAndNullNotes) {
    service->script_checks({CheckStep::offering("1.2.0")});
    const auto result = check();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->available);
    // The current version is that of the running program; the offer supplies just the new version,
    // the address and the notes.
    EXPECT_EQ(result->current_version, "1.0.1");
    EXPECT_EQ(result->latest_version, "1.2.0");
    EXPECT_EQ(result->download_url, "https://updates.example.org/velmora-1.2.0.sh");
    EXPECT_EQ(result->release_notes, std::nullopt);
    EXPECT_EQ(events(), (std::vector<std::string>{"update-progress", "update-available"}));
    EXPECT_EQ(payload_of("update-available"), json::Json(update_info_json(*result)));
    EXPECT_TRUE(log.has(info, "🔄 [UPDATE] ✅ Update available: 1.0.1 -> 1.2.0"));
}

TEST_F(UpdateCheckTest, NoUpdaterFailsAfterOneAttemptWithAGeneralError) {
    service->fail_updater("manifest address is not https");
    const auto result = check();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              "General error: Failed to get updater: manifest address is not https");
    // The failure comes before any check is made and is not retried: one call for the updater and
    // no waits.
    EXPECT_EQ(service->updater_calls(), 1);
    EXPECT_TRUE(waits().empty());
    const std::string user =
        "Neo\u010dekivana gre\u0161ka pri a\u017euriranju. Poku\u0161ajte ponovo kasnije.";
    EXPECT_EQ(events(),
              (std::vector<std::string>{"update-progress", "update-progress", "update-error"}));
    // The user's message appears twice in the error progress, as part of the stage and as the
    // message, with the percentage back at 0. The same text is the "user_message" of the error
    // event.
    EXPECT_EQ(progress(), (std::vector<std::string>{"Checking 0 Checking for updates...",
                                                    "Error(" + user + ") 0 " + user}));
    EXPECT_EQ(payload_of("update-error"),
              (json::Json{{"category", "general"},
                          {"recoverable", false},
                          {"technical_error",
                           "General error: Failed to get updater: manifest address is not https"},
                          {"user_message", user}}));
    EXPECT_TRUE(log.has(err,
                        "🔄 [UPDATE] Failed to get updater instance: manifest address is "
                        "not https"));
}

TEST_F(UpdateCheckTest, AServerThatNeverAnswersTimesOutThreeTimesWithWaitsBetween) {
    service->script_checks({CheckStep::hanging()});
    const auto result = check();
    ASSERT_FALSE(result.has_value());
    // The stored message has no prefix; the "Timeout error: " in the payload further down is added
    // when the error is displayed.
    EXPECT_EQ(result.error(),
              (UpdateError{UpdateErrorKind::Timeout, "Update check timed out after 3 seconds"}));
    // The script has one step, and it serves all three attempts: the last step repeats when the
    // script runs out.
    EXPECT_EQ(service->check_calls(), 3);
    // Every abandoned check was told to stop.
    EXPECT_EQ(service->stopped_checks(), 3);
    EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
    // Three attempts of 3 s make 9 s, and the waits of 1 s and 2 s bring the total to 12 s, all in
    // virtual time.
    EXPECT_GE(clock.now().time_since_epoch(), 12s);
    // One error progress and one "update-error" for three failed attempts: the attempts before the
    // last are logged but send no events.
    EXPECT_EQ(events(),
              (std::vector<std::string>{"update-progress", "update-progress", "update-error"}));
    const auto details = payload_of("update-error");
    EXPECT_EQ(details["category"], "timeout");
    EXPECT_EQ(details["recoverable"], true);
    EXPECT_EQ(details["technical_error"], "Timeout error: Update check timed out after 3 seconds");
    EXPECT_TRUE(log.has(warn, "🔄 [UPDATE] ⚠️ Update check timed out after 3 seconds"));
    // The abandoned checks wrote no error lines of their own.
    EXPECT_FALSE(log.contains("Updater check failed"));
}

// The text "bad signature" puts the failure in the verification class, which is not recoverable,
// so it ends after one attempt where a time-out would get three.
TEST_F(UpdateCheckTest, AVerificationFailureIsNotRetried) {
    service->script_checks({CheckStep::failing("bad signature on manifest")});
    const auto result = check();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, UpdateErrorKind::Verification);
    EXPECT_EQ(service->check_calls(), 1);
    EXPECT_TRUE(waits().empty());
    EXPECT_EQ(payload_of("update-error")["recoverable"], false);
    EXPECT_TRUE(log.has(err, "🔄 [UPDATE] Updater check failed: bad signature on manifest"));
}

TEST_F(UpdateCheckTest, ATimedOutFirstAttemptAndANothingSecondSendNoErrorEvents) {
    service->script_checks({CheckStep::hanging(), CheckStep::nothing()});
    const auto result = check();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->available);
    // The opening progress event belongs to the whole check, not to each attempt, so a retry does
    // not send it again.
    EXPECT_EQ(events(), (std::vector<std::string>{"update-progress", "no-update-available"}));
    // Just the first wait is used, because the second attempt succeeds.
    EXPECT_EQ(waits(), std::vector<std::chrono::milliseconds>{1000ms});
}

TEST_F(UpdateCheckTest, AnAnswerInsideTheLimitCountsAndOnePastItIsATimeout) {
    service->script_checks({CheckStep::nothing().after(2500ms)});
    EXPECT_TRUE(check().has_value());
    // This has to come before the second check, which writes a time-out line to the same log.
    EXPECT_FALSE(log.contains("timed out"));

    // Virtual time: the late answer comes at once, yet after the attempt's deadline.
    service->script_checks({CheckStep::nothing().after(3500ms), CheckStep::nothing()});
    const auto retried = check();
    ASSERT_TRUE(retried.has_value());
    // The count runs over both checks: one call from the first, then the late attempt and its
    // retry from the second.
    EXPECT_EQ(service->check_calls(), 3);
    EXPECT_TRUE(log.has(warn, "🔄 [UPDATE] ⚠️ Update check timed out after 3 seconds"));
}

TEST_F(UpdateCheckTest, AFailedEventSendingIsLoggedAndTheAnswerStands) {
    service->script_checks({CheckStep::offering("1.2.0")});
    // Sending fails for both the progress event and the announcement; each failure gets its own
    // log line, and neither changes the result.
    app.fail("emit", "window gone");
    const auto result = check();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->available);
    EXPECT_TRUE(log.has(err, "🔄 [UPDATE] Failed to emit progress event: window gone"));
    EXPECT_TRUE(log.has(err, "🔄 [UPDATE] Failed to emit update-available event: window gone"));
}

TEST_F(UpdateCheckTest, TheSimpleCheckMakesOneAttemptAndSendsNothing) {
    service->script_checks({CheckStep::failing("Connection refused")});
    UpdateManager manager(app, clock);
    const auto failed = check_for_updates_simple(manager);
    ASSERT_FALSE(failed.has_value());
    // A refused connection is classed as a network error, which the full check would retry; here
    // the single call and the empty list of sleeps show that no retry took place.
    EXPECT_EQ(failed.error().display(), "Network error: Connection refused");
    EXPECT_EQ(service->check_calls(), 1);
    EXPECT_TRUE(clock.sleeps().empty());

    service->script_checks({CheckStep::offering("1.2.0", "Ispravke")});
    const auto found = check_for_updates_simple(manager);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->release_notes, "Ispravke");
    // No event was sent by either call, the failed one or the one that found an update; the log
    // line is the sole announcement.
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(log.has(info, "🔄 [UPDATE] ✅ Simple check - Update available: 1.0.1 -> 1.2.0"));
}

}  // namespace
}  // namespace velmora::update
