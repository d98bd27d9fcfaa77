/*
 * Tests how stored text is sealed under a key that lives in one of two places, a preferred store
 * and a fallback. Each test builds the protection from two key stores, seals a text and then
 * checks which blobs open and which key files exist. Key files in a temporary folder carry the
 * state between objects, so a second object on the same paths acts as a later run of the program.
 * A store that always fails takes the place of an unreachable key service.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "account_fixture.h"
#include "platform/linux/account/key_file_store.h"
#include "platform/linux/account/sodium_data_protection.h"

namespace velmora::platform {
namespace {

using account::testing::read_bytes;
using account::testing::TempFolder;
using account::testing::write_bytes;

// A Secret Service that does not answer, as on a machine without one.
class UnansweredKeyStore final : public SessionKeyStore {
  public:
    // Reports an error and not an empty optional: the store could not be asked, which is different
    // from a store that has no key yet.
    std::expected<std::optional<SessionKey>, std::string> load() override {
        return std::unexpected(std::string("The name org.freedesktop.secrets was not provided"));
    }
    // Repeats the error of load(), so the message is the same whichever of the two calls fails.
    std::expected<void, std::string> store(const SessionKey&) override {
        return std::unexpected(load().error());
    }
    std::string describe() const override { return "the Secret Service"; }
};

// The token inside is the marker that the first test searches for in the sealed bytes.
const std::string kText = R"({"access_token": "tok-9d2f"})";

TEST(DataProtectionTest, SealsUnderAKeyKeptByTheFirstStore) {
    TempFolder folder;
    SodiumDataProtection protection(
        std::make_unique<KeyFileStore>(folder.path() / "primary" / "k"),
        std::make_unique<KeyFileStore>(folder.path() / "fallback" / "k"));
    auto blob = protection.protect(kText);
    ASSERT_TRUE(blob);
    EXPECT_EQ(blob->find("tok-9d2f"), std::string::npos);
    EXPECT_NE(protection.protect(kText), blob) << "every blob has a nonce of its own";
    // Only one of the two blobs is opened; that they differ already shows that equal texts cannot
    // be recognised by their sealed form.
    EXPECT_EQ(protection.unprotect(*blob), kText);
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "primary" / "k"));
    // A working first store must leave the fallback untouched, so the key exists in one place
    // only.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "fallback" / "k"));

    // A later run (a new object) finds the same key.
    SodiumDataProtection later(std::make_unique<KeyFileStore>(folder.path() / "primary" / "k"),
                               std::make_unique<KeyFileStore>(folder.path() / "fallback" / "k"));
    EXPECT_EQ(later.unprotect(*blob), kText);
}

TEST(DataProtectionTest, FallsBackToAUserOnlyKeyFileWithAWarning) {
    TempFolder folder;
    logging::LogCapture log;
    // Neither folder exists yet, so the store has to create them as well as the file.
    const auto key_file = folder.path() / "config" / "com.halvorn.app" / "session.key";
    SodiumDataProtection protection(std::make_unique<UnansweredKeyStore>(),
                                    std::make_unique<KeyFileStore>(key_file));
    auto blob = protection.protect(kText);
    ASSERT_TRUE(blob);
    EXPECT_EQ(protection.unprotect(*blob), kText);
    using std::filesystem::perms;
    // Only the owner may read or write the file, mode 0600, and the folder checked next is limited
    // to the owner with 0700.
    EXPECT_EQ(std::filesystem::status(key_file).permissions() & perms::all,
              perms::owner_read | perms::owner_write);
    EXPECT_EQ(std::filesystem::status(key_file.parent_path()).permissions() & perms::all,
              perms::owner_all);
    // The warning must name the path of the key file, so a general warning without it does not
    // count.
    bool warned = false;
    for (const auto& line : log.lines()) {
        warned = warned || (line.level == spdlog::level::warn &&
                            line.message.find(key_file.string()) != std::string::npos);
    }
    EXPECT_TRUE(warned);
    // The key itself is never logged.
    EXPECT_FALSE(log.contains(read_bytes(key_file)));
}

TEST(DataProtectionTest, OpensOnlyItsOwnBlobs) {
    TempFolder folder;
    SodiumDataProtection mine(std::make_unique<KeyFileStore>(folder.path() / "a"),
                              std::make_unique<KeyFileStore>(folder.path() / "b"));
    // Shares the folder with the first object but none of its key files, so the two have different
    // keys.
    SodiumDataProtection theirs(std::make_unique<KeyFileStore>(folder.path() / "c"),
                                std::make_unique<KeyFileStore>(folder.path() / "d"));
    auto blob = theirs.protect(kText);
    ASSERT_TRUE(blob);
    EXPECT_EQ(mine.unprotect(*blob), std::nullopt);
    EXPECT_EQ(mine.unprotect(kText), std::nullopt) << "plain JSON is not a blob";
    EXPECT_EQ(mine.unprotect(""), std::nullopt);
    auto tampered = *mine.protect(kText);
    // Flipping one bit of the last byte keeps the length and the key right, so only an integrity
    // check can refuse the blob.
    tampered.back() ^= 1;
    EXPECT_EQ(mine.unprotect(tampered), std::nullopt);
    EXPECT_EQ(mine.unprotect(tampered.substr(0, 30)), std::nullopt);
}

TEST(DataProtectionTest, BlobsSealedUnderTheFallbackKeyStillOpenOnceTheServiceAnswers) {
    TempFolder folder;
    const auto key_file = folder.path() / "fallback.key";
    SodiumDataProtection without_service(std::make_unique<UnansweredKeyStore>(),
                                         std::make_unique<KeyFileStore>(key_file));
    auto old_blob = without_service.protect(kText);
    ASSERT_TRUE(old_blob);

    // Its first store is a new key file in the role of the service, and its second is the file
    // that sealed the old blob. Opening that blob therefore needs the second key.
    SodiumDataProtection with_service(std::make_unique<KeyFileStore>(folder.path() / "service.key"),
                                      std::make_unique<KeyFileStore>(key_file));
    EXPECT_EQ(with_service.unprotect(*old_blob), kText);
    auto new_blob = with_service.protect(kText);
    ASSERT_TRUE(new_blob);
    // This object can reach only the fallback key, so its failure proves which key sealed the new
    // blob.
    EXPECT_EQ(without_service.unprotect(*new_blob), std::nullopt)
        << "new blobs use the service's key";
}

TEST(DataProtectionTest, FailsWhenNoPlaceKeepsAKey) {
    SodiumDataProtection protection(std::make_unique<UnansweredKeyStore>(),
                                    std::make_unique<UnansweredKeyStore>());
    auto blob = protection.protect(kText);
    ASSERT_FALSE(blob);
    EXPECT_EQ(
        blob.error(),
        "no place to keep the session key: The name org.freedesktop.secrets was not provided");
}

// Replacing a damaged file with a new key would make every blob sealed under the old one
// impossible to open, so the file must stay as it is.
TEST(DataProtectionTest, MalformedKeyFileIsAnErrorNotANewKey) {
    TempFolder folder;
    write_bytes(folder.path() / "k", "not a key");
    KeyFileStore store(folder.path() / "k");
    auto loaded = store.load();
    ASSERT_FALSE(loaded);
    // The second store fails too, so no fallback can hide the error of the first.
    SodiumDataProtection protection(std::make_unique<KeyFileStore>(folder.path() / "k"),
                                    std::make_unique<UnansweredKeyStore>());
    EXPECT_FALSE(protection.protect(kText));
    EXPECT_EQ(read_bytes(folder.path() / "k"), "not a key");
}

TEST(SessionKeyTextTest, RoundTripsAndRefusesOtherLengths) {
    SessionKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        // Gives 0, 7, 14 and so on, so neighbouring bytes differ and a swapped or lost byte would
        // show.
        key[i] = static_cast<unsigned char>(i * 7);
    }
    const auto text = encode_session_key(key);
    EXPECT_EQ(decode_session_key(text), key);
    // A line break at the end is accepted, while text that is cut short or empty gives nullopt and
    // not a partly filled key.
    EXPECT_EQ(decode_session_key(text + "\n"), key);
    EXPECT_EQ(decode_session_key(text.substr(0, 20)), std::nullopt);
    EXPECT_EQ(decode_session_key(""), std::nullopt);
}

}  // namespace
}  // namespace velmora::platform
