/*
 * Checks which windows may call which built-in page commands, against the permission list that
 * app::build_app_context makes rather than a copy written for the test. Pairs of window label and
 * command name go through refuse_builtin, then the list itself is counted and scanned, and
 * is_builtin_command is tried on bare names. The tests share no state, so each can run alone.
 */
#include "shell/bridge/command_permissions.h"

#include <gtest/gtest.h>

#include <set>

#include "app/app_config.h"

namespace velmora::shell::bridge {
namespace {

// The full text is compared, so a change of wording in refuse_builtin fails every refused row. The
// window is not part of it: "plugin:log|log" gives "Command plugin:log|log not allowed by ACL"
// whichever window asked.
std::string refusal(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

TEST(CommandPermissions, GrantTableByWindowAndCommand) {
    const auto context = app::build_app_context();
    struct Case {
        std::string_view window;
        std::string_view command;
        bool allowed;
    };
    const Case cases[] = {
        {"overlay", "plugin:event|listen", true},
        {"overlay", "plugin:event|unlisten", true},
        {"overlay", "plugin:menu|new", true},
        {"overlay", "plugin:window|hide", true},
        {"overlay", "plugin:window|set_position", true},
        {"settings", "plugin:event|listen", true},
        {"settings", "plugin:window|set_position", true},
        {"main", "plugin:window|show", true},
        {"help", "plugin:event|listen", false},
        {"recording-status", "plugin:event|listen", false},
        {"help", "plugin:window|set_position", false},
        {"help", "plugin:window|hide", false},
        // Outside the table: refused everywhere.
        {"overlay", "plugin:window|close", false},
        {"overlay", "plugin:window|set_focus", false},
        {"settings", "plugin:updater|check", false},
        {"overlay", "plugin:log|log", false},
        // Labels and names are exact.
        {"Overlay", "plugin:event|listen", false},
        {"overlay ", "plugin:event|listen", false},
        {"overlay", "plugin:event|LISTEN", false},
        {"", "plugin:event|listen", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " " + std::string(c.command));
        // An empty result means the call may go ahead; a value is the text of the refusal.
        const auto refused = refuse_builtin(context.permissions, c.command, c.window);
        if (c.allowed) {
            EXPECT_EQ(refused, std::nullopt);
        } else {
            EXPECT_EQ(refused, refusal(c.command));
        }
    }
}

TEST(CommandPermissions, OneGrantOfNinetyFourNamesToMainOverlayAndSettings) {
    const auto context = app::build_app_context();
    ASSERT_EQ(context.permissions.size(), 1u);
    const auto& grant = context.permissions.front();
    EXPECT_EQ(grant.window_labels, (std::vector<std::string>{"main", "overlay", "settings"}));
    const std::set<std::string> names(grant.commands.begin(), grant.commands.end());
    // The set drops duplicates and the list does not, so 94 for both proves that no name is
    // granted twice.
    EXPECT_EQ(names.size(), 94u);
    EXPECT_EQ(grant.commands.size(), 94u);
    for (const auto& name : names) {
        EXPECT_TRUE(is_builtin_command(name)) << name;
        EXPECT_NE(name.find('|'), std::string::npos) << name;
        EXPECT_EQ(name.find("updater"), std::string::npos) << name;
    }
}

TEST(CommandPermissions, ProgramCommandsAreNotBuiltIns) {
    EXPECT_FALSE(is_builtin_command("get_recording_status"));
    EXPECT_FALSE(is_builtin_command("hide_help_window"));
    // The capital P is enough to make the name an unknown one, as matching is by exact case.
    EXPECT_FALSE(is_builtin_command("Plugin:event|listen"));
    EXPECT_TRUE(is_builtin_command("plugin:event|listen"));
}

}  // namespace
}  // namespace velmora::shell::bridge
