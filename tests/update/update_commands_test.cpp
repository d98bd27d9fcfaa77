/*
 * Runs the update commands by name through a command registry, against the fake update service and
 * virtual clock of the shared fixture. A test scripts the service where it needs an offer or a
 * failure, runs a handler through call(), and compares the JSON answer or the error text. It then
 * looks at what the run left behind: events and timers on the fake shell, counters on the service,
 * captured log lines. The last two tests call from several threads. They hold the installation,
 * wait until the other requests are queued behind it, and only then release it, so thread timing
 * cannot decide the result.
 */
#include "update/update_commands.h"

#include <future>
#include <thread>

#include "update/installation_flight.h"
#include "update/startup_update_check.h"
#include "update_fixture.h"

namespace velmora::update {
namespace {

using spdlog::level::err;
using spdlog::level::info;
using testing::CheckStep;
using testing::eventually;
using testing::InstallStep;
using namespace std::chrono_literals;

// The base constructor has already registered the fake service with the app when this class
// registers the commands, and the commands get the fixture's virtual clock, so their timeouts and
// waits cost no real time.
class UpdateCommandsTest : public testing::UpdateTest {
  protected:
    UpdateCommandsTest() { register_update_commands(registry, clock); }

    // Finds the command, checks the shape shared by the update commands (takes the app handle, has
    // no arguments, runs as a task) and runs its handler on the calling thread. An unknown name
    // fails the test and answers an error, so the null pointer is never dereferenced.
    shell::CommandResult call(const std::string& name) {
        const auto* command = registry.find(name);
        EXPECT_NE(command, nullptr) << name;
        if (command == nullptr) {
            return std::unexpected(std::string("not registered"));
        }
        EXPECT_TRUE(command->takes_app_handle);
        EXPECT_TRUE(command->arguments.empty());
        EXPECT_EQ(command->mode, shell::RunMode::Task);
        shell::CommandContext context{app, {}, "settings"};
        return command->handler(context);
    }

    // Lets held installations go when a test ends early, so its pending calls can finish.
    struct ReleaseAtEnd {
        fakes::FakeUpdateService& service;
        ~ReleaseAtEnd() { service.release_installs(); }
    };

    shell::CommandRegistry registry;
};

TEST_F(UpdateCommandsTest, VersionAndCheckAnswers) {
    EXPECT_EQ(call("get_current_version_command"), json::Json("1.0.1"));
    EXPECT_TRUE(log.has(info, "🔄 [UPDATE] Command get_current_version returned: 1.0.1"));
    // An empty package version is answered as the default "1.0.0", not as an error or an empty
    // string.
    app.set_package_version("");
    EXPECT_EQ(call("get_current_version_command"), json::Json("1.0.0"));

    service->script_checks({CheckStep::offering("1.2.0")});
    const auto found = call("check_for_updates_command");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->at("latest_version"), "1.2.0");
    // The key must be present with a null value when the offer has no notes; a missing key would
    // make at() throw.
    EXPECT_EQ(found->at("release_notes"), nullptr);

    // A check that never answers runs into the 3 second limit, which passes on the virtual clock.
    service->script_checks({CheckStep::hanging()});
    const auto timed_out = call("check_for_updates_command");
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error(), "Timeout error: Update check timed out after 3 seconds");
    EXPECT_EQ(events().back(), "update-error");
    EXPECT_TRUE(log.has(err,
                        "🔄 [UPDATE] Command check_for_updates failed: Timeout error: Update "
                        "check timed out after 3 seconds"));
}

TEST_F(UpdateCommandsTest, StartupCheckCommandAnswersTheFallbackAndInstallsNothing) {
    service->script_checks({CheckStep::hanging()});
    const auto answer = call("startup_update_check_command");
    ASSERT_TRUE(answer.has_value());
    // The same hanging check that gives the command above an error gives this one an ordinary
    // "nothing available" answer for the running version. Only the timeout event shows the
    // difference, and no "update-error" is sent.
    EXPECT_EQ(*answer, json::Json(update_info_json(no_update_info("1.0.1"))));
    EXPECT_EQ(events(), (std::vector<std::string>{"update-progress", "update-startup-timeout"}));

    service->script_checks({CheckStep::offering("1.2.0")});
    const auto found = call("startup_update_check_command");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->at("available"), true);
    EXPECT_EQ(service->install_calls(), 0);
    // events() covers both calls of this test, so neither the timed-out check nor the one that
    // found 1.2.0 may send these two names.
    for (const auto& name : events()) {
        EXPECT_NE(name, "startup-update-available");
        EXPECT_NE(name, "startup-update-check-complete");
    }
}

TEST_F(UpdateCommandsTest, ManualCheckAnswersTheTextsTheSettingsViewReads) {
    // With nothing scripted, the fake service offers no update.
    EXPECT_EQ(call("manual_update_check_and_install_command"), json::Json("No updates available"));
    EXPECT_TRUE(events().empty());

    service->script_checks({CheckStep::failing("Connection refused")});
    EXPECT_EQ(call("manual_update_check_and_install_command"),
              (shell::CommandResult(std::unexpected("Network error: Connection refused"))));
    // One check for each of the two calls so far: a network error is a recoverable kind, yet the
    // manual check does not retry it. The empty list of sleeps confirms that no backoff took
    // place.
    EXPECT_EQ(service->check_calls(), 2);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(clock.sleeps().empty());

    // Fails a step earlier than a check does: the updater itself cannot be obtained, which is
    // reported as a general error with its own lead-in text.
    service->fail_updater("bad public key");
    EXPECT_EQ(call("manual_update_check_and_install_command"),
              (shell::CommandResult(
                  std::unexpected("General error: Failed to get updater: bad public key"))));
}

TEST_F(UpdateCommandsTest, ManualInstallationFailureAnswersTheInstallationsError) {
    service->script_checks({CheckStep::offering("1.2.0")});
    service->script_installs({InstallStep::failing("checksum mismatch")});
    const auto answer = call("manual_update_check_and_install_command");
    EXPECT_EQ(answer,
              (shell::CommandResult(std::unexpected("Corrupted file error: checksum mismatch"))));
    // A corrupted file is a recoverable kind, so the installation uses all three attempts before
    // its last error becomes the answer.
    EXPECT_EQ(service->install_calls(), 3);
    EXPECT_TRUE(log.has(err,
                        "🔄 [UPDATE] Manual update installation failed: Corrupted file error: "
                        "checksum mismatch"));
    // No exit may be scheduled after a failure; the program has to keep running.
    EXPECT_EQ(app.pending_timers(), 0u);
}

TEST_F(UpdateCommandsTest, ASuccessfulInstallationAnswersFirstThenEndsTheProgram) {
    service->script_checks({CheckStep::offering("1.2.0")});
    EXPECT_EQ(call("manual_update_check_and_install_command"),
              json::Json("Update to version 1.2.0 installed successfully"));
    // The relaunch has already been requested when the answer comes back, while the exit is still
    // waiting in a timer.
    EXPECT_EQ(service->relaunches(), 1);
    // The program ends from a timer, after the answer has gone.
    EXPECT_EQ(app.exit_code(), std::nullopt);
    app.run_timers();
    EXPECT_EQ(app.exit_code(), 0);

    // A request after the successful installation installs nothing again.
    EXPECT_EQ(call("install_update_command"), json::Json("Update installed successfully"));
    EXPECT_EQ(service->install_calls(), 1);
    EXPECT_EQ(service->relaunches(), 1);
}

TEST_F(UpdateCommandsTest, InstallCommandErrorIsTheDisplayText) {
    // Nothing is scripted, so there is no offer. The error carries the kind's prefix, "General
    // error: ", in front of the message, and the log line repeats the same text.
    EXPECT_EQ(
        call("install_update_command"),
        (shell::CommandResult(std::unexpected("General error: No update available to install"))));
    EXPECT_TRUE(log.has(err,
                        "🔄 [UPDATE] Command install_update failed: General error: No update "
                        "available to install"));
}

// A request that arrives while an installation runs waits for it and shares its outcome, a
// failure included; it never starts a second one.
TEST_F(UpdateCommandsTest, TwoConcurrentInstallsGiveOneInstallation) {
    service->script_checks({CheckStep::offering("1.2.0")});
    service->script_installs({InstallStep::failing("access denied writing /opt/velmora")});
    // The hold has to be in place before the first request starts, or that installation could
    // finish before the second request arrives.
    service->hold_installs();
    std::future<shell::CommandResult> first;
    std::future<shell::CommandResult> second;
    // Declared after the futures so that it is destroyed before them. A future from std::async
    // blocks in its destructor until its task ends, so with the opposite order a failed ASSERT
    // would wait forever on a held installation.
    const ReleaseAtEnd release{*service};
    first = std::async(std::launch::async, [&] { return call("install_update_command"); });
    // The second request starts only once the first is inside the installation, which settles
    // which of them leads and which waits.
    ASSERT_TRUE(eventually([&] { return service->installs_running() == 1; }));
    second = std::async(std::launch::async, [&] { return call("install_update_command"); });
    // Releasing earlier would let the first installation fail before the second request had joined
    // it, and that request could then start one of its own.
    ASSERT_TRUE(eventually([&] { return installation_flight(app).waiting() == 1; }));
    service->release_installs();
    const shell::CommandResult denied =
        std::unexpected("Permission error: access denied writing /opt/velmora");
    EXPECT_EQ(first.get(), denied);
    EXPECT_EQ(second.get(), denied);
    // "access denied" is classified as a permission error, which is not retried, so one
    // installation means exactly one install call. A recoverable error would raise the count
    // through retries and blur the check.
    EXPECT_EQ(service->install_calls(), 1);
}

// The start-up task tells every window; each window's update panel then asks for the
// installation as well.
TEST_F(UpdateCommandsTest, StartupAnnouncementToSeveralPanelsGivesOneInstallation) {
    service->script_checks({CheckStep::offering("1.2.0")});
    service->hold_installs();
    std::future<void> startup;
    std::vector<std::future<shell::CommandResult>> panels;
    const ReleaseAtEnd release{*service};
    startup = std::async(std::launch::async, [&] { run_startup_update_check(app, clock); });
    // The start-up task must own the installation before any panel asks, so that all four panels
    // end up as waiters.
    ASSERT_TRUE(eventually([&] { return service->installs_running() == 1; }));
    for (int window = 0; window < 4; ++window) {
        panels.push_back(
            std::async(std::launch::async, [&] { return call("install_update_command"); }));
    }
    ASSERT_TRUE(eventually([&] { return installation_flight(app).waiting() == 4; }));
    service->release_installs();
    startup.get();
    for (auto& panel : panels) {
        EXPECT_EQ(panel.get(), json::Json("Update installed successfully"));
    }
    EXPECT_EQ(service->install_calls(), 1);
    EXPECT_EQ(service->relaunches(), 1);
    // Five requests shared one success, so there is one relaunch and one scheduled exit, not one
    // for each request.
    EXPECT_EQ(app.pending_timers(), 1u);
}

}  // namespace
}  // namespace velmora::update
