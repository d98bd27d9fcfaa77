/*
 * These tests run the start-up check against a scripted update service and a virtual clock, then
 * compare the events sent, the log lines and the service's counters. Scripts and failures are set
 * before the run, since it has finished its work when it returns. A check that fails or runs past
 * the start-up limit ends in the "no update" answer, so the program goes on; an offer in time
 * leads to installation and relaunch.
 */
#include "update/startup_update_check.h"

#include "update_fixture.h"

namespace velmora::update {
namespace {

using spdlog::level::info;
using spdlog::level::warn;
using testing::CheckStep;
using namespace std::chrono_literals;

class StartupCheckTest : public testing::UpdateTest {};

// The name labels a failure, checks is the service's script, and events is the full expected
// sequence, in order.
struct OutcomeRow {
    const char* name;
    std::vector<CheckStep> checks;
    std::vector<std::string> events;
};

// Each outcome's whole event sequence; run_startup_update_check returns only once every step it
// abandoned has ended, so anything sent late would show here.
TEST_F(StartupCheckTest, EventsOfEachOutcomeWithNothingLate) {
    // The start-up limit is 2 seconds, shorter than the 3 seconds that a single check attempt
    // gets. The offer at 2500 ms would therefore count in an ordinary check but is too late here.
    // In the "check fails" row the second "update-progress" reports the error itself.
    const std::vector<OutcomeRow> rows = {
        {"no update",
         {CheckStep::nothing()},
         {"update-progress", "no-update-available", "startup-update-check-complete"}},
        {"server never answers",
         {CheckStep::hanging()},
         {"update-progress", "update-startup-timeout", "startup-update-check-complete"}},
        {"check fails",
         {CheckStep::failing("signature rejected")},
         {"update-progress", "update-progress", "update-error", "update-startup-failure",
          "startup-update-check-complete"}},
        // The back-off waits run past the limit: a time-out, and no "update-error".
        {"network failures",
         {CheckStep::failing("network unreachable")},
         {"update-progress", "update-startup-timeout", "startup-update-check-complete"}},
        // An offer that comes after the limit is neither announced nor installed.
        {"late offer",
         {CheckStep::offering("1.2.0").after(2500ms)},
         {"update-progress", "update-startup-timeout", "startup-update-check-complete"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a shell, clock and service of its own instead of the fixture's, so events
        // and install counts start from nothing.
        fakes::FakeShell shell;
        VirtualClock time;
        auto fake = std::make_shared<fakes::FakeUpdateService>(time);
        shell.state().manage<UpdateService>(fake);
        fake->script_checks(row.checks);
        run_startup_update_check(shell, time);
        std::vector<std::string> names;
        for (const auto& sent : shell.emitted()) {
            names.push_back(sent.event);
        }
        EXPECT_EQ(names, row.events);
        EXPECT_EQ(fake->install_calls(), 0);
        // Every row ends with "startup-update-check-complete", and its payload has the same "no
        // update" form whether the check answered, failed or timed out.
        EXPECT_EQ(shell.emitted().back().payload,
                  json::Json(update_info_json(no_update_info("1.0.1"))));
    }
}

TEST_F(StartupCheckTest, TimeoutPayloadAndFallback) {
    service->script_checks({CheckStep::hanging()});
    run_startup_update_check(app, clock);
    EXPECT_EQ(json::compact(payload_of("update-startup-timeout")),
              "{\"fallback_applied\":true,\"message\":\"Update check timed out during "
              "startup\",\"reason\":\"startup_timeout\"}");
    // The check that was given up must also be told to stop, or the run could not wait for its
    // end.
    EXPECT_GE(service->stopped_checks(), 1);
    EXPECT_TRUE(log.has(warn,
                        "🔄 [UPDATE] ⚠️ Startup update check timed out after 2 seconds (app "
                        "startup continues)"));
    // The fallback is handled like a real answer of "no update", so the ordinary closing lines
    // follow the time-out warning.
    EXPECT_TRUE(log.has(info, "🔄 [STARTUP] ✅ No updates available on startup"));
    EXPECT_TRUE(
        log.has(info, "🔄 [STARTUP] ✅ startup-update-check-complete event emitted successfully"));
    EXPECT_TRUE(log.has(info, "🔄 [STARTUP] Background update check completed"));
}

TEST_F(StartupCheckTest, FailurePayloadKeysInByteOrder) {
    service->script_checks({CheckStep::failing("signature rejected")});
    run_startup_update_check(app, clock);
    // The payload is compared as text, so the order of the keys counts as well as their values.
    // The category comes from the service's error text: "signature rejected" is classed as
    // verification, which is not recoverable.
    EXPECT_EQ(json::compact(payload_of("update-startup-failure")),
              "{\"app_continues\":true,\"error_category\":\"verification\",\"error_message\":"
              "\"Verification error: signature rejected\",\"fallback_applied\":true,"
              "\"recoverable\":false,\"user_message\":\"Gre\u0161ka pri verifikaciji "
              "a\u017euriranja. A\u017euriranje mo\u017eda nije bezbedno.\"}");
    EXPECT_TRUE(
        log.has(warn,
                "🔄 [UPDATE] ⚠️ Startup update check failed - Category: verification - "
                "Recoverable: false - Error: Verification error: signature rejected"));
}

TEST_F(StartupCheckTest, AFoundUpdateIsAnnouncedInstalledAndTheProgramRelaunched) {
    service->script_checks({CheckStep::offering("1.2.0", "Ispravke")});
    run_startup_update_check(app, clock);
    const auto names = events();
    // The iterator range below needs at least four events to be valid.
    ASSERT_GE(names.size(), 4u);
    // Just the start of the sequence is fixed: the check sends the first two, the start-up code
    // the third, and the installation goes on with progress events after that.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"update-progress", "update-available",
                                        "startup-update-available", "update-progress"}));
    EXPECT_EQ(payload_of("startup-update-available"), payload_of("update-available"));
    EXPECT_EQ(service->install_calls(), 1);
    EXPECT_EQ(progress().back(), "Complete 100 Update complete");
    EXPECT_TRUE(log.has(info, "🔄 [STARTUP] ✅ Update available on startup: 1.0.1 -> 1.2.0"));
    EXPECT_TRUE(
        log.has(info, "🔄 [STARTUP] ✅ Automatic update installation completed successfully"));
    EXPECT_EQ(service->relaunches(), 1);
    // The relaunch has been requested by now, but the exit is left to a timer: there is no exit
    // code until the timers run, then it is 0.
    EXPECT_EQ(app.exit_code(), std::nullopt);
    app.run_timers();
    EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(StartupCheckTest, AFailedInstallationIsOnlyLogged) {
    service->script_checks({CheckStep::offering("1.2.0")});
    service->script_installs({testing::InstallStep::failing("permission denied on /opt")});
    run_startup_update_check(app, clock);
    EXPECT_TRUE(log.has(spdlog::level::err,
                        "🔄 [STARTUP] ❌ Automatic update installation failed: Permission error: "
                        "permission denied on /opt"));
    // No relaunch and no pending timer together mean that the running program stays up after the
    // failure.
    EXPECT_EQ(service->relaunches(), 0);
    EXPECT_EQ(app.pending_timers(), 0u);
}

// An empty package version falls back to "1.0.0" in the answer. This form returns the information
// to its caller, so the events match the "check fails" row without the final
// "startup-update-check-complete".
TEST_F(StartupCheckTest, TheCommandFormAnswersTheFallbackWithAnEmptyVersion) {
    app.set_package_version("");
    service->fail_updater("no endpoint");
    UpdateManager manager(app, clock);
    EXPECT_EQ(startup_update_check(manager), no_update_info("1.0.0"));
    EXPECT_EQ(events(), (std::vector<std::string>{"update-progress", "update-progress",
                                                  "update-error", "update-startup-failure"}));
}

}  // namespace
}  // namespace velmora::update
