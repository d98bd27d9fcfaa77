#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "account/settings_commands.h"
#include "account_fixture.h"

namespace velmora::account {
namespace {

namespace fs = std::filesystem;
using testing::AccountFixture;
using testing::read_bytes;
using testing::write_bytes;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
}

// The user has made settings.json a link to a file of theirs in another folder.
class SettingsLinkTest : public AccountFixture {};

TEST_F(SettingsLinkTest, TheLockOfALinkedSettingsFileStaysInTheDataFolder) {
    const auto documents = temp.path() / "documents";
    const std::string theirs = R"({"summarization_enabled": false})";
    write_bytes(documents / "notes.txt", theirs);
    fs::create_directories(data_dir());
    fs::create_symlink(documents / "notes.txt", settings_path());

    // Read through the link, under the lock of the name in the data folder.
    EXPECT_EQ(get_setting(app, "summarization_enabled"), "false");
    EXPECT_EQ(names_in(data_dir()),
              (std::vector<std::string>{"settings.json", "settings.json.lock"}));
    EXPECT_EQ(names_in(documents), std::vector<std::string>{"notes.txt"});

    // A save puts a file of its own in the link's place and leaves the user's file as it was.
    ASSERT_TRUE(save_setting(app, "selected_microphone", "usb-1", {}));
    EXPECT_FALSE(fs::is_symlink(settings_path()));
    EXPECT_EQ(get_setting(app, "summarization_enabled"), "false");
    EXPECT_EQ(get_setting(app, "selected_microphone"), "usb-1");
    EXPECT_EQ(names_in(data_dir()),
              (std::vector<std::string>{"settings.json", "settings.json.lock"}));
    EXPECT_EQ(names_in(documents), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(read_bytes(documents / "notes.txt"), theirs);
}

}  // namespace
}  // namespace velmora::account
