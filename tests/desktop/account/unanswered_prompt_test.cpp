// A Secret Service whose storing waits on a prompt nobody answers. Its own process: libsecret
// keeps talking to the first service it met for the whole run.

#include <gtest/gtest.h>

#include "account/session_store.h"
#include "common/log_capture.h"
#include "fakes/fake_shell.h"
#include "keyring_daemon.h"
#include "platform/linux/account/key_file_store.h"
#include "platform/linux/account/secret_service_key_store.h"
#include "platform/linux/account/sodium_data_protection.h"

namespace velmora::platform {
namespace {

using testing::KeyringDaemon;
using testing::scratch_folder;

// A service whose storing waits on a prompt nobody answers: the call gives up after its limit
// and the key goes to the user-only file, so a sign-in never hangs on the keyring.
TEST(UnansweredPromptTest, FallsBackToTheKeyFile) {
    KeyringDaemon daemon("", scratch_folder("keyrings-none"));
    logging::LogCapture log;
    if (!daemon.running()) {
        GTEST_SKIP() << "gnome-keyring-daemon could not be started in this session";
    }
    const auto folder = scratch_folder("unanswered-prompt");
    fakes::FakeShell app;
    app.set_app_data_dir(folder / "data");
    const auto key_file = folder / "config" / "session.key";
    account::SessionStore store(std::make_shared<SodiumDataProtection>(
        std::make_unique<SecretServiceKeyStore>("com.halvorn.app.prompt-test",
                                                std::chrono::seconds(2)),
        std::make_unique<KeyFileStore>(key_file)));
    const account::UserSession session{"access-prompt", "refresh-prompt", "", "a@b.rs"};
    ASSERT_EQ(store.save(app, session), "User session saved");
    EXPECT_TRUE(std::filesystem::exists(key_file));
    bool warned = false;
    for (const auto& line : log.lines()) {
        warned = warned || (line.level == spdlog::level::warn &&
                            line.message.find(key_file.string()) != std::string::npos);
    }
    EXPECT_TRUE(warned);
    EXPECT_EQ(store.load(app)->value(), session);
}

}  // namespace
}  // namespace velmora::platform
