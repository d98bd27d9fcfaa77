#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/temp_folder.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class AtomicFileTest : public testing::Test {
  protected:
    testing_support::TempFolder folder_;
};

TEST_F(AtomicFileTest, WritesAndReplacesLeavingNoTemporaryFile) {
    const auto path = folder_.path() / "settings.json";
    ASSERT_TRUE(write_file_atomically(path, "{\n  \"a\": 1\n}").has_value());
    EXPECT_EQ(read_whole_file(path).value(), "{\n  \"a\": 1\n}");

    ASSERT_TRUE(write_file_atomically(path, "č").has_value());
    EXPECT_EQ(read_whole_file(path).value(), "č");
    EXPECT_EQ(names_in(folder_.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicFileTest, EmptyContentsGiveAnEmptyFile) {
    const auto path = folder_.path() / "empty.json";
    std::ofstream(path) << "old";
    ASSERT_TRUE(write_file_atomically(path, "").has_value());
    EXPECT_EQ(read_whole_file(path).value(), "");
}

TEST_F(AtomicFileTest, MissingFolderAnswersSystemText) {
    const auto path = folder_.path() / "missing" / "settings.json";
    const auto written = write_file_atomically(path, "{}");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "No such file or directory");
    EXPECT_FALSE(fs::exists(folder_.path() / "missing"));
}

TEST_F(AtomicFileTest, ReadingMissingFileAnswersSystemText) {
    const auto read = read_whole_file(folder_.path() / "absent.json");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "No such file or directory");
}

TEST_F(AtomicFileTest, MoveAsideKeepsTheFileUnderACorruptName) {
    const auto path = folder_.path() / "session.json";
    std::ofstream(path) << "{not json";

    const auto moved = move_aside(path);

    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(moved->parent_path(), folder_.path());
    const auto name = moved->filename().string();
    const std::string prefix = "session.json.corrupt-";
    ASSERT_TRUE(name.starts_with(prefix)) << name;
    const auto seconds = name.substr(prefix.size());
    EXPECT_FALSE(seconds.empty());
    EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_EQ(read_whole_file(*moved).value(), "{not json");
}

TEST_F(AtomicFileTest, MoveAsideOfMissingFileFails) {
    const auto moved = move_aside(folder_.path() / "absent.json");
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error(), "No such file or directory");
}

TEST_F(AtomicFileTest, OneLockPerFileWhateverThePathSpelling) {
    const auto path = folder_.path() / "a.json";
    EXPECT_EQ(&file_lock(path), &file_lock(folder_.path() / "." / "a.json"));
    EXPECT_NE(&file_lock(path), &file_lock(folder_.path() / "b.json"));
}

}  // namespace
}  // namespace velmora
