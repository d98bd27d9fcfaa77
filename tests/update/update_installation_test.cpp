/*
 * Drives install_update from the first check to the Complete stage and compares the exact sequence
 * of progress events, waits and service calls. An installation first makes a full check, then
 * looks up the offer again, downloads, installs and reports the restart; a recoverable failure
 * sends it back to the full check, for three attempts in total. Most expectations are whole lists,
 * so an added, dropped or reordered event shows up at once. Relaunching and ending the program are
 * left to the caller, as is the final "update-error" for a failed installation.
 */
#include "update/update_installation.h"

#include "update_fixture.h"

namespace velmora::update {
namespace {

using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;
using testing::CheckStep;
using testing::InstallStep;
using namespace std::chrono_literals;

class InstallationTest : public testing::UpdateTest {
  protected:
    // Builds a new manager for each run, while the app, the service and the clock stay the same,
    // so events and counters add up when a test installs twice.
    std::expected<void, UpdateError> install() {
        UpdateManager manager(app, clock);
        return install_update(manager);
    }
};

// The download fills the range from 25 to 75 percent: 1000 of 4000 bytes is a quarter of those 50
// points, giving 25 + 12.5 = 37.5. The percentage follows the running sum, but the message names
// the size of the latest chunk, so it reads 1000 bytes each time.
TEST_F(InstallationTest, AnnouncedTotalGivesQuarterStepsThenInstallRestartAndComplete) {
    service->script_checks({CheckStep::offering("1.2.0")});
    service->script_installs({InstallStep::succeeding({1000, 1000, 1000, 1000}, 4000)});
    ASSERT_TRUE(install().has_value());
    EXPECT_EQ(progress(), (std::vector<std::string>{
                              "Checking 0 Checking for updates...",
                              "Downloading 25 Downloading update...",
                              "Downloading 37.5 Downloaded 1000 bytes",
                              "Downloading 50 Downloaded 1000 bytes",
                              "Downloading 62.5 Downloaded 1000 bytes",
                              "Downloading 75 Downloaded 1000 bytes",
                              "Installing 75 Installing update...",
                              "Restarting 90 Restarting application...",
                              "Complete 100 Update complete",
                          }));
    // The offer is announced between the Checking stage and the first Downloading stage.
    EXPECT_EQ(events()[1], "update-available");
    EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
    EXPECT_EQ(service->install_calls(), 1);
    EXPECT_TRUE(log.has(info, "🔄 [UPDATE] Installing update version: 1.2.0"));
    EXPECT_TRUE(log.has(info, "🔄 [UPDATE] ✅ Update installed successfully"));
    EXPECT_TRUE(
        log.has(info, "🔄 [UPDATE] ✅ Update installation completed, application will restart"));
    // The installation itself relaunches nothing.
    EXPECT_EQ(service->relaunches(), 0);
    EXPECT_EQ(app.exit_code(), std::nullopt);
}

TEST_F(InstallationTest, UnknownOrZeroTotalKeepsEveryChunkAt50) {
    service->script_checks({CheckStep::offering("1.2.0")});
    // Zero counts as unknown, because a share of a zero total cannot be computed. The percentage
    // then stays at 50 however many bytes arrive.
    for (const std::optional<std::uint64_t> total :
         {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0}}) {
        service->script_installs({InstallStep::succeeding({700, 300}, total)});
        ASSERT_TRUE(install().has_value());
    }
    const std::vector<std::string> run = {
        "Checking 0 Checking for updates...",  "Downloading 25 Downloading update...",
        "Downloading 50 Downloaded 700 bytes", "Downloading 50 Downloaded 300 bytes",
        "Installing 75 Installing update...",  "Restarting 90 Restarting application...",
        "Complete 100 Update complete"};
    // The fixture does not clear events between the two runs, so the expected list is one run
    // written twice.
    std::vector<std::string> twice = run;
    twice.insert(twice.end(), run.begin(), run.end());
    EXPECT_EQ(progress(), twice);
}

// A missing offer is a general error, which is not recoverable, so there is no second attempt and
// no wait. The user still gets the Checking stage and "no-update-available".
TEST_F(InstallationTest, NothingOfferedFailsOnceWithoutDownloading) {
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              (UpdateError{UpdateErrorKind::General, "No update available to install"}));
    EXPECT_EQ(events(), (std::vector<std::string>{"update-progress", "no-update-available"}));
    EXPECT_EQ(service->install_calls(), 0);
    EXPECT_TRUE(waits().empty());
    EXPECT_TRUE(log.has(warn, "🔄 [UPDATE] ⚠️ No update available to install"));
}

TEST_F(InstallationTest, AnOfferGoneAtTheSecondLookIsAGeneralErrorWithoutRetry) {
    // The first step answers the full check and the second answers the lookup just before the
    // download. An offer withdrawn between the two has its own message, so the cases can be told
    // apart.
    service->script_checks({CheckStep::offering("1.2.0"), CheckStep::nothing()});
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              (UpdateError{UpdateErrorKind::General, "No update available during installation"}));
    EXPECT_EQ(service->check_calls(), 2);
    EXPECT_EQ(service->install_calls(), 0);
    EXPECT_TRUE(waits().empty());
}

TEST_F(InstallationTest, ANetworkFailureOfTheDownloadIsRetriedFromAFullCheck) {
    service->script_checks({CheckStep::offering("1.2.0")});
    // The failure comes after 1000 of 4000 bytes, so progress stops at 37.5 and the Installing
    // stage is never reached.
    service->script_installs(
        {InstallStep::failing("network connection reset", false, {1000}, 4000)});
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (UpdateError{UpdateErrorKind::Network, "network connection reset"}));
    EXPECT_EQ(service->install_calls(), 3);
    // Three attempts have two waits between them; nothing is waited for after the last failure.
    EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{1000ms, 2000ms}));
    const std::string user =
        "Gre\u0161ka mre\u017ee. Proverite internetsku vezu i poku\u0161ajte ponovo.";
    // Each attempt starts again at Checking, and its byte count starts from zero, so 37.5 repeats
    // instead of growing. The error stage carries the user text, once as the stage's value and
    // once as the message, with progress set back to 0.
    const std::vector<std::string> attempt = {
        "Checking 0 Checking for updates...", "Downloading 25 Downloading update...",
        "Downloading 37.5 Downloaded 1000 bytes", "Error(" + user + ") 0 " + user};
    std::vector<std::string> expected;
    for (int n = 0; n < 3; ++n) {
        expected.insert(expected.end(), attempt.begin(), attempt.end());
    }
    EXPECT_EQ(progress(), expected);
    // The installation never sends "update-error" itself.
    for (const auto& name : events()) {
        EXPECT_NE(name, "update-error");
    }
    EXPECT_TRUE(log.has(err, "🔄 [UPDATE] ❌ Failed to install update: network connection reset"));
}

TEST_F(InstallationTest, ARefusedPackageReportsAfterTheInstallingStage) {
    service->script_checks({CheckStep::offering("1.2.0")});
    // Here the whole package arrives before it is refused. "signature" makes this a verification
    // error, which is not retried, so there is one install call.
    service->script_installs(
        {InstallStep::failing("package signature mismatch", true, {4000}, 4000)});
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, UpdateErrorKind::Verification);
    EXPECT_EQ(service->install_calls(), 1);
    const auto stages = progress();
    // The five are Checking, Downloading at 25, Downloading at 75, Installing and the error. It is
    // an ASSERT because the indexed reads below need that many entries.
    ASSERT_EQ(stages.size(), 5u);
    EXPECT_EQ(stages[3], "Installing 75 Installing update...");
    EXPECT_EQ(stages[4].rfind("Error(", 0), 0u);
}

TEST_F(InstallationTest, AFailingFullCheckIsRunThreeTimesWithItsOwnRetries) {
    service->script_checks({CheckStep::failing("request timeout")});
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, UpdateErrorKind::Timeout);
    // Retries nest: each of the installation's three attempts runs a full check, and each full
    // check tries three times, giving 3 x 3 = 9 calls.
    EXPECT_EQ(service->check_calls(), 9);
    int error_events = 0;
    for (const auto& name : events()) {
        error_events += name == "update-error";
    }
    // A full check sends "update-error" once, after its last try, so nine failed calls give three
    // events.
    EXPECT_EQ(error_events, 3);
    // Each check waits 1 s and 2 s; the installation waits 1 s and 2 s between its attempts.
    EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 1000ms, 1000ms,
                                                               2000ms, 2000ms, 1000ms, 2000ms}));
}

TEST_F(InstallationTest, ProgressThatCannotBeSentChangesNothing) {
    service->script_checks({CheckStep::offering("1.2.0")});
    service->script_installs({InstallStep::succeeding({1000}, 1000)});
    // Makes every emit fail. Progress is only a report, so a failure to send it is logged and the
    // installation goes on to succeed. The three log texts belong to the download, the install and
    // the other stages.
    app.fail("emit", "loop ended");
    ASSERT_TRUE(install().has_value());
    EXPECT_TRUE(log.has(err, "🔄 [UPDATE] Failed to emit download progress: loop ended"));
    EXPECT_TRUE(log.has(err, "🔄 [UPDATE] Failed to emit install progress: loop ended"));
    EXPECT_TRUE(log.has(err, "🔄 [UPDATE] Failed to emit progress event: loop ended"));
}

}  // namespace
}  // namespace velmora::update
