// The update commands against an update server that accepts and never answers, with the
// program's own request limits: every command answers in the time its checks are given, and a
// program that is ending stops its update work at once.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/temp_folder.h"
#include "fakes/fake_shell.h"
#include "fakes/hostile_server.h"
#include "platform/linux/update/linux_update_service.h"
#include "shell/command.h"
#include "support/minisign_signer.h"
#include "update/startup_update_check.h"
#include "update/update_commands.h"
#include "update/update_shutdown.h"

namespace velmora::update {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

class SilentUpdateServerTest : public ::testing::Test {
  protected:
    SilentUpdateServerTest() {
        platform::UpdateServiceSettings settings;  // the program's own request limits
        settings.endpoint = server_.url() + "/updates/manifest.json";
        settings.public_key = signer_.public_key_text();
        settings.current_version = "1.0.1";
        settings.download_folder = root_.path() / "updates";
        settings.allow_loopback_http = true;
        app_.state().manage<UpdateService>(platform::make_update_service(settings));
        register_update_commands(registry_, real_clock());
    }

    // The command's answer and how long it took.
    std::pair<shell::CommandResult, Seconds> call(const std::string& name) {
        const auto* command = registry_.find(name);
        EXPECT_NE(command, nullptr) << name;
        shell::CommandContext context{app_, {}, "settings"};
        const auto started = std::chrono::steady_clock::now();
        auto answer = command->handler(context);
        return {std::move(answer), std::chrono::steady_clock::now() - started};
    }

    // Accepts every connection, reads the request and never answers.
    fakes::HostileServer server_{
        [](fakes::HostileServer::Connection& client) { client.wait_until_gone(); }};
    testing_support::TempFolder root_;
    velmora::testing::MinisignSigner signer_;
    fakes::FakeShell app_;
    shell::CommandRegistry registry_;
};

TEST_F(SilentUpdateServerTest, CommandsAnswerInTheTimeTheirChecksAreGiven) {
    // Two seconds for the whole start-up check.
    const auto [startup, startup_took] = call("startup_update_check_command");
    ASSERT_TRUE(startup) << startup.error();
    EXPECT_EQ(startup->at("available"), false);
    EXPECT_LT(startup_took, 4s) << "the start-up check took " << startup_took.count() << " s";

    // Three attempts of three seconds with waits of one and two seconds between them.
    const auto [check, check_took] = call("check_for_updates_command");
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(), "Timeout error: Update check timed out after 3 seconds");
    EXPECT_LT(check_took, 15s) << "the check took " << check_took.count() << " s";
}

TEST_F(SilentUpdateServerTest, TheProgramEndingStopsTheStartupCheckAtOnce) {
    auto task =
        std::async(std::launch::async, [&] { run_startup_update_check(app_, real_clock()); });
    ASSERT_EQ(task.wait_for(200ms), std::future_status::timeout);
    const auto asked = std::chrono::steady_clock::now();
    stop_update_work(app_);
    ASSERT_EQ(task.wait_for(10s), std::future_status::ready);
    const Seconds took = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(took, 1s) << "the start-up task ended " << took.count() << " s after the stop";
    for (const auto& sent : app_.emitted()) {
        EXPECT_NE(sent.event, "update-startup-timeout");
    }
}

}  // namespace
}  // namespace velmora::update
