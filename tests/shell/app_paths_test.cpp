/*
 * Checks the choice of data folder with both environment values passed in as arguments, so the
 * result does not depend on the machine's own settings.
 */
#include "shell/gtk/app_paths.h"

#include <gtest/gtest.h>

namespace velmora::shell::gtk {
namespace {

TEST(AppDataDir, FollowsXdgDataHomeThenHome) {
    EXPECT_EQ(app_data_dir_for("com.halvorn.app", "/data", "/home/a"),
              std::filesystem::path("/data/com.halvorn.app"));
    // An empty value counts as unset.
    EXPECT_EQ(app_data_dir_for("com.halvorn.app", "", "/home/a"),
              std::filesystem::path("/home/a/.local/share/com.halvorn.app"));
    // A relative XDG_DATA_HOME is invalid and ignored.
    EXPECT_EQ(app_data_dir_for("com.halvorn.app", "rel/data", "/home/a"),
              std::filesystem::path("/home/a/.local/share/com.halvorn.app"));
    // With neither value there is an error, not a relative path.
    const auto none = app_data_dir_for("com.halvorn.app", "", "");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "neither XDG_DATA_HOME nor HOME is set");
}

}  // namespace
}  // namespace velmora::shell::gtk
