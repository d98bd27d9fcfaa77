// The stored session against a real Secret Service: a GNOME Keyring daemon started inside the
// test's own D-Bus session, with an empty login password.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "account/session_store.h"
#include "fakes/fake_shell.h"
#include "keyring_daemon.h"
#include "platform/linux/account/key_file_store.h"
#include "platform/linux/account/secret_service_key_store.h"
#include "platform/linux/account/sodium_data_protection.h"

namespace velmora::platform {
namespace {

using testing::KeyringDaemon;
using testing::run_and_read;
using testing::scratch_folder;

// One daemon serves all tests of the suite, while each test gets its own data folder and
// FakeShell. Keys stored in the service therefore outlive a single test.
class SecretServiceSessionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The newline matters: it ends a password line that is empty, so there is an unlocked
        // default collection to store in.
        daemon_ = std::make_unique<KeyringDaemon>("\n", scratch_folder("keyrings-unlocked"));
    }
    // Stops the daemon here, not at static destruction after main, and waits until the bus has
    // dropped its name.
    static void TearDownTestSuite() { daemon_.reset(); }
    void SetUp() override {
        // Asked again before each test, so a daemon that died in between leads to a skip and not
        // to a misleading failure. A skip in SetUp also keeps the test body from running.
        if (!daemon_->running()) {
            GTEST_SKIP() << "gnome-keyring-daemon could not be started in this session";
        }
        data_dir_ = scratch_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        app_.set_app_data_dir(data_dir_);
    }

    static inline std::unique_ptr<KeyringDaemon> daemon_;
    std::filesystem::path data_dir_;
    fakes::FakeShell app_;
};

TEST_F(SecretServiceSessionTest, KeyIsKeptAsASecretOfTheService) {
    // An application name of its own keeps this key apart from the one the next test stores under
    // the default name.
    SecretServiceKeyStore store("com.halvorn.app.key-test");
    auto nothing = store.load();
    ASSERT_TRUE(nothing) << nothing.error();
    // A key that was never stored is a success without a value, not an error.
    EXPECT_FALSE(nothing->has_value());

    SessionKey key{};
    key.fill(0x5a);
    ASSERT_TRUE(store.store(key));
    auto loaded = store.load();
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ(**loaded, key);
    // Other Secret Service clients see the same item under our attributes.
    EXPECT_EQ(
        run_and_read(
            "secret-tool lookup application com.halvorn.app.key-test purpose user-session-key"),
        encode_session_key(key));
}

TEST_F(SecretServiceSessionTest, SessionRoundTripsThroughTheServiceKeyWithoutAKeyFile) {
    const auto key_file = data_dir_.parent_path() / "fallback" / "session.key";
    const account::UserSession session{"access-0b8e41", "refresh-77aa", "u-1", "ana@klinika.rs"};
    {
        account::SessionStore store(std::make_shared<SodiumDataProtection>(
            std::make_unique<SecretServiceKeyStore>(), std::make_unique<KeyFileStore>(key_file)));
        ASSERT_EQ(store.save(app_, session), "User session saved");
    }
    std::ifstream file(data_dir_ / "user_session.json", std::ios::binary);
    const std::string stored{std::istreambuf_iterator<char>(file),
                             std::istreambuf_iterator<char>()};
    // The file is read as raw bytes, so finding the access token would mean it was written
    // unencrypted.
    EXPECT_EQ(stored.find("access-0b8e41"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(key_file))
        << "the Secret Service answered; no key file is needed";

    // A later run finds the key in the service again.
    account::SessionStore later(std::make_shared<SodiumDataProtection>(
        std::make_unique<SecretServiceKeyStore>(), std::make_unique<KeyFileStore>(key_file)));
    // This store has its own protection and key store objects and shares nothing in memory with
    // the first one, so it can decrypt the session only with the key fetched from the service.
    auto loaded = later.load(app_);
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ(**loaded, session);
}

}  // namespace
}  // namespace velmora::platform
