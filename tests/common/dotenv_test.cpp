#include "common/dotenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace velmora
