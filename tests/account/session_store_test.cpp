/*
 * Exercises saving, loading and clearing the signed-in session as a file in the app's data folder.
 * The fixture supplies the app, the captured log and the key-based protection; each test drives
 * the store through them, then inspects the file's bytes, the answer and the log. Files that
 * cannot be used fall into two groups: text that does not parse as a session is deleted, while
 * bytes that cannot be opened or read as text stay on disk. Either way the user counts as signed
 * out. Further tests cover parallel use and errors from the file system.
 */
#include "account/session_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "account_fixture.h"

namespace velmora::account {
namespace {

using testing::read_bytes;
using testing::write_bytes;

const UserSession kSession{"access-7f3a9c1e5d", "refresh-51c0b2aa", "user-42", "ana@example.com"};

// The exact text that gets protected: this key order, two-space indent and no line break at the
// end. Tests compare it byte for byte, so a change of layout in the writer shows up here.
const std::string kPlainJson =
    "{\n  \"access_token\": \"access-7f3a9c1e5d\",\n  \"refresh_token\": \"refresh-51c0b2aa\",\n"
    "  \"user_id\": \"user-42\",\n  \"email\": \"ana@example.com\"\n}";

// Runs the leak check in its destructor, so every test built on this fixture gets it, including
// those that log failures.
class SessionStoreTest : public testing::AccountFixture {
  protected:
    ~SessionStoreTest() override {
        // Whatever a test did, no token, address or password reached the log.
        expect_not_logged(kSession.access_token);
        expect_not_logged(kSession.refresh_token);
        expect_not_logged(kSession.email);
    }

    // Must stay above `store`: members are initialised in the order they are declared, and the
    // store is built from this pointer.
    std::shared_ptr<platform::SodiumDataProtection> protection = make_protection();
    SessionStore store{protection};
};

TEST_F(SessionStoreTest, ProtectedRoundTripKeepsNoTokenBytesInTheFile) {
    EXPECT_EQ(store.save(app, kSession), "User session saved");
    const auto stored = read_bytes(session_path());
    EXPECT_EQ(stored.find(kSession.access_token), std::string::npos);
    EXPECT_EQ(stored.find(kSession.refresh_token), std::string::npos);
    // A fragment is searched for, so an address stored only in part would be found too.
    EXPECT_EQ(stored.find("ana@"), std::string::npos);
    EXPECT_EQ(protection->unprotect(stored), kPlainJson);
    // Masked to the permission bits, the mode must be exactly 0600: the owner reads and writes,
    // nobody else has access.
    EXPECT_EQ(std::filesystem::status(session_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    auto loaded = store.load(app);
    // Two layers: the outer one tells whether loading worked, the inner one whether there is a
    // session. A missing file is a success with no session.
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ(**loaded, kSession);
    EXPECT_TRUE(store.is_authenticated(app));
    EXPECT_TRUE(log.has(spdlog::level::info, "Saving user session for user: <redacted, 15 chars>"));
    EXPECT_TRUE(log.has(spdlog::level::info, "User session saved successfully"));
    EXPECT_TRUE(log.has(spdlog::level::info, "User session loaded for user: <redacted, 15 chars>"));
}

// Unprotected JSON is accepted as input but not written back: after one load and save the token
// can no longer be found in the file.
TEST_F(SessionStoreTest, PlainJsonStillLoadsAndTheNextSaveProtectsIt) {
    write_bytes(session_path(), kPlainJson);
    auto loaded = store.load(app);
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ(**loaded, kSession);

    ASSERT_TRUE(store.save(app, **loaded));
    EXPECT_EQ(read_bytes(session_path()).find(kSession.access_token), std::string::npos);
    EXPECT_EQ(store.load(app)->value(), kSession);
}

TEST_F(SessionStoreTest, ExtraKeyLoadsAndIsDroppedByTheNextSave) {
    write_bytes(session_path(),
                R"({"access_token": "access-7f3a9c1e5d", "refresh_token": "refresh-51c0b2aa",
        "user_id": "user-42", "email": "ana@example.com", "expires_at": 17})");
    auto loaded = store.load(app);
    ASSERT_TRUE(loaded && loaded->has_value());
    ASSERT_TRUE(store.save(app, **loaded));
    // Comparing with the full text proves that `expires_at` is gone and that the other four values
    // survived.
    EXPECT_EQ(protection->unprotect(read_bytes(session_path())), kPlainJson);
}

struct BrokenCase {
    const char* name;
    const char* content;
    const char* reader_message;
};

// Joins the fixture with `WithParamInterface`, because `TestWithParam` would bring in a second
// `Test` base. The leading `::` is needed, since plain `testing` finds the helper namespace inside
// `velmora::account` first.
class UnparsableSessionTable : public SessionStoreTest,
                               public ::testing::WithParamInterface<BrokenCase> {};

// A broken session is not an error to the caller: the load succeeds with no session, logs the
// reason and removes the file. The next check then finds no file and logs nothing, so the
// complaint appears once.
TEST_P(UnparsableSessionTable, IsLoggedDeletedAndThenSilent) {
    write_bytes(session_path(), GetParam().content);
    auto loaded = store.load(app);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->has_value());
    EXPECT_FALSE(std::filesystem::exists(session_path()));
    // The log line must have the error level, the fixed prefix and the reader's reason together;
    // three separate searches could be satisfied by different lines.
    bool found = false;
    for (const auto& line : log.lines()) {
        found = found || (line.level == spdlog::level::err &&
                          line.message.starts_with("Failed to parse user session: ") &&
                          line.message.find(GetParam().reader_message) != std::string::npos);
    }
    EXPECT_TRUE(found);

    log.clear();
    EXPECT_FALSE(store.is_authenticated(app));
    EXPECT_TRUE(log.lines().empty());
}

// Each text has one fault. The empty `user_id` in some rows is allowed, so it does not hide the
// fault under test.
INSTANTIATE_TEST_SUITE_P(
    Files, UnparsableSessionTable,
    ::testing::Values(
        BrokenCase{"missing_user_id",
                   R"({"access_token": "a", "refresh_token": "r", "email": "e"})",
                   "missing field `user_id`"},
        BrokenCase{"null_email",
                   R"({"access_token": "a", "refresh_token": "r", "user_id": "", "email": null})",
                   "invalid type: null"},
        BrokenCase{
            "duplicate_token",
            R"({"access_token": "a", "access_token": "b", "refresh_token": "r", "user_id": "", "email": "e"})",
            "duplicate field `access_token`"},
        BrokenCase{"trailing_text",
                   R"({"access_token": "a", "refresh_token": "r", "user_id": "", "email": "e"} x)",
                   "trailing"},
        BrokenCase{"not_json", "signed in", "expected"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike text that fails to parse, content that is not valid UTF-8 is left in place; the byte 0xff
// can occur nowhere in UTF-8.
TEST_F(SessionStoreTest, BytesThatAreNeitherBlobNorTextStayAndCountAsSignedOut) {
    const std::string binary = "\xff\xfe\x00\x01not text";
    write_bytes(session_path(), binary);
    EXPECT_FALSE(store.is_authenticated(app));
    EXPECT_TRUE(log.has(spdlog::level::err,
                        "Failed to read user session file: stream did not contain valid UTF-8"));
    EXPECT_EQ(read_bytes(session_path()), binary);
}

TEST_F(SessionStoreTest, BlobOfAnotherKeyIsNotOpenedAndStays) {
    testing::TempFolder other_keys;
    auto other = std::make_shared<platform::SodiumDataProtection>(
        std::make_unique<platform::KeyFileStore>(other_keys.path() / "a.key"),
        std::make_unique<platform::KeyFileStore>(other_keys.path() / "b.key"));
    SessionStore other_store(other);
    // Both stores take the file's place from `app`, so this writes the blob exactly where `store`
    // will look for it.
    ASSERT_TRUE(other_store.save(app, kSession));
    const auto foreign = read_bytes(session_path());

    EXPECT_FALSE(store.is_authenticated(app));
    EXPECT_EQ(read_bytes(session_path()), foreign);
}

TEST_F(SessionStoreTest, ClearTwiceAndNoFile) {
    auto nothing = store.load(app);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->has_value());
    EXPECT_TRUE(log.lines().empty());
    ASSERT_TRUE(store.save(app, kSession));
    EXPECT_EQ(store.clear(app), "User session cleared");
    // Clearing with no file present is still a success, with a text of its own.
    EXPECT_EQ(store.clear(app), "No user session to clear");
    EXPECT_FALSE(std::filesystem::exists(session_path()));
    EXPECT_TRUE(log.has(spdlog::level::info, "Clearing user session"));
    EXPECT_TRUE(log.has(spdlog::level::info, "User session cleared successfully"));
}

TEST_F(SessionStoreTest, LoadsDuringSavesNeverSeeATornFileOrDeleteIt) {
    // Saved up front so that readers find a session from their first call on; otherwise a missing
    // file would fail them.
    ASSERT_TRUE(store.save(app, kSession));
    std::vector<std::jthread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([this, w] {
            for (int i = 0; i < 25; ++i) {
                // Workers 0 and 2 save, 1 and 3 read, 25 times each.
                if (w % 2 == 0) {
                    EXPECT_TRUE(store.save(app, kSession));
                } else {
                    EXPECT_TRUE(store.is_authenticated(app));
                }
            }
        });
    }
    // Destroying a `jthread` joins it, so the checks below see the finished log and file.
    workers.clear();
    EXPECT_FALSE(log.contains("Failed to parse user session"));
    EXPECT_FALSE(log.contains("Failed to read user session file"));
    EXPECT_TRUE(store.is_authenticated(app));
}

// The id has to be present but may be empty; an empty string must not be taken for a missing
// field.
TEST_F(SessionStoreTest, EmptyUserIdRoundTrips) {
    const UserSession no_id{"a", "r", "", "e@x"};
    ASSERT_TRUE(store.save(app, no_id));
    EXPECT_EQ(store.load(app)->value(), no_id);
}

TEST_F(SessionStoreTest, FolderErrorsAreAnsweredAndReadAsSignedOut) {
    app.fail("app_data_dir", "no home folder");
    EXPECT_EQ(store.load(app).error(), "Failed to get app data directory: no home folder");
    EXPECT_EQ(store.save(app, kSession).error(),
              "Failed to get app data directory: no home folder");
    EXPECT_EQ(store.clear(app).error(), "Failed to get app data directory: no home folder");
    // The yes-or-no answer has no room for an error, so a failure that `load` reports becomes
    // signed out here.
    EXPECT_FALSE(store.is_authenticated(app));
}

TEST_F(SessionStoreTest, FolderInPlaceOfTheFileFailsSaveAndClearWithTheSystemText) {
    // The inner folder matters: an empty folder could be removed like a file, whereas this one
    // makes the removal fail.
    std::filesystem::create_directories(session_path() / "kept");
    EXPECT_EQ(store.save(app, kSession).error(), "Failed to save user session: Is a directory");
    EXPECT_TRUE(log.has(spdlog::level::err, "Failed to write user session file: Is a directory"));
    EXPECT_EQ(store.clear(app).error(), "Failed to clear user session: Directory not empty");
    EXPECT_TRUE(
        log.has(spdlog::level::err, "Failed to remove user session file: Directory not empty"));
    EXPECT_FALSE(log.contains("User session cleared successfully"));
    EXPECT_FALSE(store.is_authenticated(app));
    EXPECT_TRUE(std::filesystem::is_directory(session_path() / "kept"));
}

TEST_F(SessionStoreTest, WriteAndRemoveFailuresCarryTheSystemText) {
    // Root bypasses permission bits, so the writes below would succeed and the test would fail for
    // no good reason.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    ASSERT_TRUE(store.save(app, kSession));
    // Without write permission on the folder, entries can be neither created nor removed, though
    // files in it can still be reached.
    std::filesystem::permissions(
        data_dir(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(store.save(app, kSession).error(), "Failed to save user session: Permission denied");
    EXPECT_TRUE(
        log.has(spdlog::level::err, "Failed to write user session file: Permission denied"));
    EXPECT_EQ(store.clear(app).error(), "Failed to clear user session: Permission denied");
    EXPECT_TRUE(
        log.has(spdlog::level::err, "Failed to remove user session file: Permission denied"));
    std::filesystem::permissions(data_dir(), std::filesystem::perms::owner_all);
    // The session from the first save is still usable, so neither failed call damaged it.
    EXPECT_TRUE(store.is_authenticated(app));
}

}  // namespace
}  // namespace velmora::account
