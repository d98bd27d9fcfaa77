/*
 * Checks load_dotenv, which looks for a .env file from a given folder upwards, reads the nearest
 * one into the environment and answers its path, or nothing if no file was read. The first tests
 * cover the search, the line syntax and malformed lines. The parameterized ones give the file and
 * its folder to various owners and check that a file others could have written is refused, with
 * the reason on standard error. The environment belongs to the whole process, so tests get their
 * variables from name(), which clears them before use and has TearDown clear them afterwards.
 */
#include "common/dotenv.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/log_capture.h"
#include "common/temp_folder.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The tree: <root>/parent/child, the child playing the working directory.
class DotenvTest : public testing::Test {
  protected:
    void SetUp() override {
        parent_ = folder_.path() / "parent";
        child_ = parent_ / "child";
        fs::create_directories(child_);
    }
    // Variables set by a load would otherwise stay in the process and, since a set variable keeps
    // its value, change what a later test sees.
    void TearDown() override {
        for (const auto& name : names_) {
            ::unsetenv(name.c_str());
        }
    }

    // Environment names used by a test, cleared again after it.
    std::string name(const std::string& suffix) {
        // Records the name for TearDown and clears the variable at once. Call it before setting or
        // loading the variable: calling it again later would wipe the value under test.
        names_.push_back("VELMORA_DOTENV_TEST_" + suffix);
        ::unsetenv(names_.back().c_str());
        return names_.back();
    }

    // Replaces any earlier content. Binary mode keeps the bytes as given, line ends included, and
    // the temporary stream closes at the end of the statement, so the file is complete before a
    // load reads it.
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    // Keeps an unset variable (no value) apart from one set to an empty string, a difference the
    // EMPTY line form depends on.
    static std::optional<std::string> env(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        return value == nullptr ? std::nullopt : std::optional<std::string>(value);
    }

    testing_support::TempFolder folder_;
    fs::path parent_;
    fs::path child_;
    std::vector<std::string> names_;
};

TEST_F(DotenvTest, NoFileAnywhereUpTheChain) {
    // The search does not stop at the temporary folder, so a stray .env above it would be found
    // and fail the test. For /tmp/x this looks at /tmp/.env and then /.env; the root is its own
    // parent, which ends the loop.
    for (auto up = folder_.path(); up.has_parent_path() && up != up.parent_path();
         up = up.parent_path()) {
        if (fs::exists(up.parent_path() / ".env")) {
            GTEST_SKIP() << "a .env above the temporary folder: " << up.parent_path();
        }
    }
    EXPECT_EQ(load_dotenv(child_), std::nullopt);
}

TEST_F(DotenvTest, ParentOnly) {
    const auto var = name("PARENT_ONLY");
    write(parent_ / ".env", var + "=from_parent\n");
    EXPECT_EQ(load_dotenv(child_), parent_ / ".env");
    EXPECT_EQ(env(var), "from_parent");
}

// Files are not merged. The variable found only in the parent's file stays unset, which shows that
// the search ended at the nearer one.
TEST_F(DotenvTest, WorkingDirectoryWinsOverParent) {
    const auto shared = name("SHARED");
    const auto parent_only = name("PARENT_SIDE");
    write(parent_ / ".env", shared + "=parent\n" + parent_only + "=parent\n");
    write(child_ / ".env", shared + "=child\n");
    EXPECT_EQ(load_dotenv(child_), child_ / ".env");
    EXPECT_EQ(env(shared), "child");
    EXPECT_EQ(env(parent_only), std::nullopt);
}

// The environment wins over the file. The variable is set after name(), which would have cleared
// it.
TEST_F(DotenvTest, VariableAlreadySetKeepsItsValue) {
    const auto var = name("PRESET");
    ::setenv(var.c_str(), "from_environment", 1);
    write(child_ / ".env", var + "=from_file\n");
    load_dotenv(child_);
    EXPECT_EQ(env(var), "from_environment");
}

TEST_F(DotenvTest, LineForms) {
    struct Line {
        std::string suffix;
        std::string written;  // after "NAME"
        std::optional<std::string> value;
    };
    // A # starts a comment only after white space: `abc # note` gives abc, while `a#b` stays
    // whole. Double quotes turn \" and \n into a quote and a line break; single quotes keep
    // backslashes and $x as written. Spaces around the equals sign and at the end of an unquoted
    // value are dropped, and nothing after the equals sign sets an empty value.
    const std::vector<Line> lines = {
        {"PLAIN", "=value", "value"},
        {"SPACED", " =  spaced value  ", "spaced value"},
        {"INLINE_COMMENT", "=abc # note", "abc"},
        {"HASH_IN_VALUE", "=a#b", "a#b"},
        {"DOUBLE", R"(="say \"hi\"\nnext")", "say \"hi\"\nnext"},
        {"SINGLE", R"(='literal \n $x')", R"(literal \n $x)"},
        {"QUOTED_COMMENT", R"(="v" # note)", "v"},
        {"EMPTY", "=", ""},
        {"UTF8", "=Klinički šđčćž", "Klinički šđčćž"},
    };
    // Comment, empty and blank lines come first and must not disturb the lines after them.
    std::string text = "# a comment\n\n   \n";
    for (const auto& line : lines) {
        text += name(line.suffix) + line.written + "\n";
    }
    const auto exported = name("EXPORTED");
    // Covers the `export` prefix and a Windows line end together; if the \r were kept, the value
    // would be "yes\r".
    text += "export " + exported + "=yes\r\n";
    write(child_ / ".env", text);

    load_dotenv(child_);
    for (const auto& line : lines) {
        // The name is put together by hand because name() would clear the variable just loaded.
        EXPECT_EQ(env("VELMORA_DOTENV_TEST_" + line.suffix), line.value) << line.suffix;
    }
    EXPECT_EQ(env(exported), "yes");
}

TEST_F(DotenvTest, MalformedLineIsSkippedWithWarningAndLaterLinesLoad) {
    const auto before = name("BEFORE");
    const auto after = name("AFTER");
    const auto unterminated = name("UNTERMINATED");
    write(child_ / ".env", before + "=1\n" + "this line has no equals sign\n" + unterminated +
                               "=\"open\n" + "1BAD=digit first\n" + after + "=2\n");
    // Has to exist before the load, whose warnings it collects.
    logging::LogCapture capture;

    // Malformed lines do not make the load fail: it still answers the file's path.
    EXPECT_EQ(load_dotenv(child_), child_ / ".env");

    EXPECT_EQ(env(before), "1");
    EXPECT_EQ(env(after), "2");
    EXPECT_EQ(env(unterminated), std::nullopt);
    const auto path = (child_ / ".env").string();
    for (const int line : {2, 3, 4}) {
        EXPECT_TRUE(capture.has(spdlog::level::warn,
                                "Skipping malformed line " + std::to_string(line) + " of " + path))
            << line;
    }
}

// Who could have written the nearest .env: the user (or root) alone, or someone else too.
// Accounts and groups by name, as every Debian system has them ("#4321": an id no one has):
// root's and daemon's groups are their private groups; "users" is named as no one; "nogroup" is
// the primary group of several accounts.
struct Ownership {
    const char* name;
    const char* reader;  // the user running the program
    const char* file_owner;
    const char* file_group;
    mode_t file_mode;
    const char* folder_owner;  // the folder holding the .env
    const char* folder_group;
    mode_t folder_mode;
    bool through_link;    // the .env is a link to a file in a folder of its own, with these owners
    const char* refusal;  // why it is not read, "{folder}" standing for the folder; null: read
};

// GoogleTest finds this by its name and parameter type and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const Ownership& shape, std::ostream* out) {
    *out << shape.name;
}

// Answers nothing for an account this system lacks, so the test can skip the case. The "#" form
// needs no account: "#4321" gives 4321. The id is copied out at once because getpwnam's entry may
// be overwritten by a later call.
std::optional<uid_t> user_id(const std::string& name) {
    if (name.starts_with("#")) {
        return static_cast<uid_t>(std::stoul(name.substr(1)));
    }
    const passwd* entry = ::getpwnam(name.c_str());
    return entry == nullptr ? std::nullopt : std::optional<uid_t>(entry->pw_uid);
}

// The same for groups.
std::optional<gid_t> group_id(const std::string& name) {
    if (name.starts_with("#")) {
        return static_cast<gid_t>(std::stoul(name.substr(1)));
    }
    const group* entry = ::getgrnam(name.c_str());
    return entry == nullptr ? std::nullopt : std::optional<gid_t>(entry->gr_gid);
}

// Runs `work` with standard error going to `file`; answers what `work` answers.
bool with_standard_error_to(const fs::path& file, const std::function<bool()>& work) {
    // Text buffered before the switch must still go to the old standard error, not into the file.
    std::fflush(stderr);
    // Keeps the old standard error open under another number so that it can be put back below.
    const int saved = ::dup(STDERR_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    const bool answer = work();
    // Writes out what `work` left in the buffer while standard error is still the file. A forked
    // child needs this too, since it ends with _exit, which flushes nothing.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return answer;
}

// Takes the tree and helpers from DotenvTest and adds only the parameter; TestWithParam would
// bring in a second testing::Test base.
class DotenvOwnershipTest : public DotenvTest, public testing::WithParamInterface<Ownership> {};

TEST_P(DotenvOwnershipTest, OnlyAFileNoOneElseCouldWriteIsReadAndARefusalIsToldOnStandardError) {
    // Only root can give files away with chown and become another user with setuid.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files to other users";
    }
    const auto& shape = GetParam();
    const auto reader = user_id(shape.reader);
    const auto file_owner = user_id(shape.file_owner);
    const auto file_group = group_id(shape.file_group);
    const auto folder_owner = user_id(shape.folder_owner);
    const auto folder_group = group_id(shape.folder_group);
    if (!reader || !file_owner || !file_group || !folder_owner || !folder_group) {
        GTEST_SKIP() << "an account or group of the case is missing on this system";
    }
    const auto planted = name("PLANTED");
    const auto further_up = name("FURTHER_UP");
    // A proper file further up: a skipped one nearer must not hand the search on to it.
    write(parent_ / ".env", further_up + "=parent\n");
    // The folder that really holds the file, whose owner and mode the case sets. With a link this
    // is `elsewhere`, while child_ holds only the link and keeps the owner it was made with, so a
    // refusal must come from the link's target.
    auto folder = child_;
    if (shape.through_link) {
        folder = folder_.path() / "elsewhere";
        fs::create_directories(folder);
        fs::create_symlink(folder / "env", child_ / ".env");
    }
    const auto file = shape.through_link ? folder / "env" : child_ / ".env";
    write(file, planted + "=planted\n");
    ASSERT_EQ(::chown(file.c_str(), *file_owner, *file_group), 0);
    // Set explicitly because the mode a new file or folder gets depends on the umask of whoever
    // runs the tests.
    ASSERT_EQ(::chmod(file.c_str(), shape.file_mode), 0);
    ASSERT_EQ(::chown(folder.c_str(), *folder_owner, *folder_group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), shape.folder_mode), 0);
    // Read access along the way for a reader who is not root.
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);

    // For a linked file too, the path answered and reported is that of the link, not of its
    // target.
    const auto expected_path = child_ / ".env";
    const bool read = shape.refusal == nullptr;
    const auto errors = folder_.path() / "standard-error";
    // Does all its checks itself and answers one bool, because it may run in a forked child: the
    // variables it loads exist only there, and only the exit status comes back.
    const auto load = [&] {
        const auto loaded = load_dotenv(child_);
        const bool as_expected = read ? loaded == expected_path : loaded == std::nullopt;
        return as_expected &&
               env(planted) == (read ? std::optional<std::string>("planted") : std::nullopt) &&
               env(further_up) == std::nullopt;
    };
    // A load as root can run in this process, where the log can be captured as well. Any other
    // reader needs a child, since setuid called by root gives up root for good and the later tests
    // would lose it.
    if (*reader == 0) {
        logging::LogCapture capture;
        EXPECT_TRUE(with_standard_error_to(errors, load));
        bool warned = false;
        for (const auto& line : capture.lines()) {
            warned |= line.level == spdlog::level::warn &&
                      line.message.starts_with("Ignoring " + expected_path.string() + ": ");
        }
        // The warning must appear exactly when the file is refused; a file that is read must not
        // cause one.
        EXPECT_EQ(warned, !read);
    } else {
        testing_support::ChildProcess child([&] {
            // The order matters: the error file is opened while the child is still root, since the
            // reader may have no right to create it in the temporary folder. Only then does the
            // child change user and load. If setuid fails, the case fails without loading
            // anything.
            return with_standard_error_to(errors, [&] { return ::setuid(*reader) == 0 && load(); });
        });
        ASSERT_TRUE(child.started());
        EXPECT_TRUE(child.wait());
    }
    // Told whatever the log's settings, which here write nowhere.
    std::string told;
    if (!read) {
        // For AnotherUsersFolder this becomes the file's path followed by "its folder", the
        // folder's path and "belongs to another user".
        told = std::string("Velmora: ignoring ") + expected_path.string() + ": " + shape.refusal +
               "\n";
        if (const auto at = told.find("{folder}"); at != std::string::npos) {
            // 8 is the length of "{folder}".
            told.replace(at, 8, folder.string());
        }
    }
    std::ifstream stream(errors);
    // Compares the whole file, so a load that succeeds must leave standard error empty.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), told);
}

// The last two digits of a mode are the rights of the group and of others, and 2 in a digit is the
// right to write. So 0664 lets the group write, which matters only if the group is not the owner's
// private one, while 0646 lets others write and is refused whatever the group. In 01777 the
// leading 1 is the sticky bit, the only difference from the refused 0777 folder.
INSTANTIATE_TEST_SUITE_P(
    Owners, DotenvOwnershipTest,
    testing::Values(
        Ownership{"Own", "root", "root", "root", 0644, "root", "root", 0755, false, nullptr},
        Ownership{"OwnPrivate", "root", "root", "root", 0600, "root", "root", 0700, false, nullptr},
        Ownership{"AnotherUsersFile", "root", "nobody", "nogroup", 0644, "root", "root", 0755,
                  false, "it belongs to another user"},
        // The owner's private group is the owner alone; any other group is other people.
        Ownership{"FileWritableByOwnGroup", "root", "root", "root", 0664, "root", "root", 0775,
                  false, nullptr},
        Ownership{"GroupWritableFile", "root", "root", "users", 0664, "root", "root", 0755, false,
                  "the group users can write to it"},
        Ownership{"WorldWritableFile", "root", "root", "root", 0646, "root", "root", 0755, false,
                  "others can write to it"},
        Ownership{"AnotherUsersFolder", "root", "root", "root", 0644, "nobody", "nogroup", 0755,
                  false, "its folder {folder} belongs to another user"},
        Ownership{"GroupWritableFolder", "root", "root", "root", 0644, "root", "users", 0775, false,
                  "the group users can write to its folder {folder}"},
        Ownership{"WorldWritableFolder", "root", "root", "root", 0644, "root", "root", 0777, false,
                  "others can write to its folder {folder}"},
        // Others may add names to a sticky folder but not replace ours.
        Ownership{"StickyWorldWritableFolder", "root", "root", "root", 0644, "root", "root", 01777,
                  false, nullptr},
        Ownership{"LinkToAnotherUsersFile", "root", "nobody", "nogroup", 0644, "root", "root", 0755,
                  true, "it belongs to another user"},
        Ownership{"LinkIntoAWorldWritableFolder", "root", "root", "root", 0644, "root", "root",
                  0777, true, "others can write to its folder {folder}"},
        Ownership{"LinkToOwnFile", "root", "root", "root", 0644, "root", "root", 0755, true,
                  nullptr},
        // A user who is not root: their own files and root's are read, no one else's.
        Ownership{"UsersOwn", "nobody", "nobody", "nogroup", 0644, "nobody", "nogroup", 0755, false,
                  nullptr},
        Ownership{"RootsForAUser", "nobody", "root", "root", 0644, "root", "root", 0755, false,
                  nullptr},
        Ownership{"StrangersForAUser", "nobody", "#4321", "#4321", 0644, "nobody", "nogroup", 0755,
                  false, "it belongs to another user"},
        Ownership{"StrangersFolderForAUser", "nobody", "nobody", "nogroup", 0644, "#4321", "#4321",
                  0755, false, "its folder {folder} belongs to another user"},
        // A user's hand-made file under a umask of 002, in a folder made the same way.
        Ownership{"UsersOwnWithTheirPrivateGroup", "daemon", "daemon", "daemon", 0664, "daemon",
                  "daemon", 0775, false, nullptr},
        Ownership{"UsersFileWritableByASharedGroup", "daemon", "daemon", "users", 0664, "daemon",
                  "daemon", 0775, false, "the group users can write to it"},
        Ownership{"UsersFolderWritableByASharedGroup", "daemon", "daemon", "daemon", 0664, "daemon",
                  "users", 0775, false, "the group users can write to its folder {folder}"},
        // The primary group of several accounts is no one's private group.
        Ownership{"UsersFileWritableByAGroupOfManyAccounts", "nobody", "nobody", "nogroup", 0664,
                  "nobody", "nogroup", 0755, false, "the group nogroup can write to it"}),
    [](const testing::TestParamInfo<Ownership>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
