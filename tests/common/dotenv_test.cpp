#include "common/dotenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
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
    void TearDown() override {
        for (const auto& name : names_) {
            ::unsetenv(name.c_str());
        }
    }

    // Environment names used by a test, cleared again after it.
    std::string name(const std::string& suffix) {
        names_.push_back("VELMORA_DOTENV_TEST_" + suffix);
        ::unsetenv(names_.back().c_str());
        return names_.back();
    }

    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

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

TEST_F(DotenvTest, WorkingDirectoryWinsOverParent) {
    const auto shared = name("SHARED");
    const auto parent_only = name("PARENT_SIDE");
    write(parent_ / ".env", shared + "=parent\n" + parent_only + "=parent\n");
    write(child_ / ".env", shared + "=child\n");
    EXPECT_EQ(load_dotenv(child_), child_ / ".env");
    EXPECT_EQ(env(shared), "child");
    EXPECT_EQ(env(parent_only), std::nullopt);
}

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
    std::string text = "# a comment\n\n   \n";
    for (const auto& line : lines) {
        text += name(line.suffix) + line.written + "\n";
    }
    const auto exported = name("EXPORTED");
    text += "export " + exported + "=yes\r\n";
    write(child_ / ".env", text);

    load_dotenv(child_);
    for (const auto& line : lines) {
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
    logging::LogCapture capture;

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
struct Ownership {
    const char* name;
    uid_t reader;  // the user running the program
    uid_t file_owner;
    mode_t file_mode;
    uid_t folder_owner;  // the folder holding the .env
    mode_t folder_mode;
    bool through_link;  // the .env is a link to a file in a folder of its own, with these owners
    bool read;
};

void PrintTo(const Ownership& shape, std::ostream* out) {
    *out << shape.name;
}

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534;
constexpr uid_t kStranger = 4321;

class DotenvOwnershipTest : public DotenvTest, public testing::WithParamInterface<Ownership> {};

TEST_P(DotenvOwnershipTest, OnlyAFileNoOneElseCouldWriteIsRead) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files to other users";
    }
    const auto& shape = GetParam();
    const auto planted = name("PLANTED");
    const auto further_up = name("FURTHER_UP");
    // A proper file further up: a skipped one nearer must not hand the search on to it.
    write(parent_ / ".env", further_up + "=parent\n");
    auto folder = child_;
    if (shape.through_link) {
        folder = folder_.path() / "elsewhere";
        fs::create_directories(folder);
        fs::create_symlink(folder / "env", child_ / ".env");
    }
    const auto file = shape.through_link ? folder / "env" : child_ / ".env";
    write(file, planted + "=planted\n");
    ASSERT_EQ(::chown(file.c_str(), shape.file_owner, shape.file_owner), 0);
    ASSERT_EQ(::chmod(file.c_str(), shape.file_mode), 0);
    ASSERT_EQ(::chown(folder.c_str(), shape.folder_owner, shape.folder_owner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), shape.folder_mode), 0);
    // Read access along the way for a reader who is not root.
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0755), 0);

    const auto expected_path = child_ / ".env";
    const bool read = shape.read;
    const auto load = [&] {
        const auto loaded = load_dotenv(child_);
        const bool as_expected = read ? loaded == expected_path : loaded == std::nullopt;
        return as_expected &&
               env(planted) == (read ? std::optional<std::string>("planted") : std::nullopt) &&
               env(further_up) == std::nullopt;
    };
    if (shape.reader == kRoot) {
        logging::LogCapture capture;
        EXPECT_TRUE(load());
        bool warned = false;
        for (const auto& line : capture.lines()) {
            warned |= line.level == spdlog::level::warn &&
                      line.message.starts_with("Ignoring " + expected_path.string() + ": ");
        }
        EXPECT_EQ(warned, !read);
    } else {
        testing_support::ChildProcess child([&] { return ::setuid(shape.reader) == 0 && load(); });
        ASSERT_TRUE(child.started());
        EXPECT_TRUE(child.wait());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Owners, DotenvOwnershipTest,
    testing::Values(
        Ownership{"Own", kRoot, kRoot, 0644, kRoot, 0755, false, true},
        Ownership{"OwnPrivate", kRoot, kRoot, 0600, kRoot, 0700, false, true},
        Ownership{"AnotherUsersFile", kRoot, kNobody, 0644, kRoot, 0755, false, false},
        Ownership{"GroupWritableFile", kRoot, kRoot, 0664, kRoot, 0755, false, false},
        Ownership{"WorldWritableFile", kRoot, kRoot, 0646, kRoot, 0755, false, false},
        Ownership{"AnotherUsersFolder", kRoot, kRoot, 0644, kNobody, 0755, false, false},
        Ownership{"GroupWritableFolder", kRoot, kRoot, 0644, kRoot, 0775, false, false},
        Ownership{"WorldWritableFolder", kRoot, kRoot, 0644, kRoot, 0777, false, false},
        // Others may add names to a sticky folder but not replace ours.
        Ownership{"StickyWorldWritableFolder", kRoot, kRoot, 0644, kRoot, 01777, false, true},
        Ownership{"LinkToAnotherUsersFile", kRoot, kNobody, 0644, kRoot, 0755, true, false},
        Ownership{"LinkIntoAWorldWritableFolder", kRoot, kRoot, 0644, kRoot, 0777, true, false},
        Ownership{"LinkToOwnFile", kRoot, kRoot, 0644, kRoot, 0755, true, true},
        // A user who is not root: their own files and root's are read, no one else's.
        Ownership{"UsersOwn", kNobody, kNobody, 0644, kNobody, 0755, false, true},
        Ownership{"RootsForAUser", kNobody, kRoot, 0644, kRoot, 0755, false, true},
        Ownership{"StrangersForAUser", kNobody, kStranger, 0644, kNobody, 0755, false, false},
        Ownership{"StrangersFolderForAUser", kNobody, kNobody, 0644, kStranger, 0755, false,
                  false}),
    [](const testing::TestParamInfo<Ownership>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora
