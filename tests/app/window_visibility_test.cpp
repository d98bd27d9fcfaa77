/*
 * Checks the commands that show, hide and place the help, settings and recording-status windows,
 * run mostly through the command registry against a fake shell. Each show command places its
 * window relative to the overlay, so the overlay has to exist, and the expected coordinates depend
 * on where the test has put it. A show command answers with the place taken, and failures come
 * back as error text.
 */
#include "app/window_visibility.h"

#include <gtest/gtest.h>

#include "app/focus_loss.h"
#include "app_shell_fixture.h"
#include "support/command_table.h"

namespace velmora::app {
namespace {

using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

class WindowVisibilityTest : public testing::AppShellTest {
  protected:
    // The placement answers in this file are worked out from this spot; changing it changes their
    // coordinates.
    WindowVisibilityTest() { app.window("overlay")->set_position({862, 904}); }
};

TEST_F(WindowVisibilityTest, CommandsMatchThePagesTable) {
    test_support::expect_registry_matches_command_table(registry);
    EXPECT_EQ(registry.names().size(), 17u);
}

TEST_F(WindowVisibilityTest, HideCommands) {
    struct Case {
        const char* command;
        // The label finds the window in the shell, name stands inside log sentences and title
        // begins them; for the recording window the label has a hyphen where the name has a space.
        const char* label;
        const char* name;
        const char* title;
    };
    const std::vector<Case> cases = {
        {"hide_help_window", "help", "help", "Help"},
        {"hide_settings_window", "settings", "settings", "Settings"},
        {"hide_recording_status_window", "recording-status", "recording status",
         "Recording status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string title = c.title;
        ASSERT_TRUE(app.window(c.label)->show().has_value());
        EXPECT_EQ(command(c.command).value(), json::Json(title + " window hidden"));
        EXPECT_FALSE(visible(c.label));
        EXPECT_TRUE(log.has(info, std::string("Hiding ") + c.name + " window"));
        EXPECT_TRUE(log.has(info, title + " window hidden successfully"));
        // An already hidden window is hidden again without asking.
        app.clear_journal();
        EXPECT_TRUE(command(c.command).has_value());
        EXPECT_EQ(journal_of(c.label), std::vector<std::string>{std::string(c.label) + ".hide"});

        // The armed failure stays in place while the window is removed further down, yet the
        // answer changes to not found: the window is looked up before a hide is tried.
        app.fail(std::string(c.label) + ".hide", "nope");
        const std::string failed = std::string("Failed to hide ") + c.name + " window: nope";
        EXPECT_EQ(command(c.command).error(), failed);
        EXPECT_TRUE(log.has(err, failed));
        app.remove_window(c.label);
        EXPECT_EQ(command(c.command).error(), title + " window not found");
        EXPECT_TRUE(log.has(err, title + " window not found"));
        // No hide sends a closed event.
        EXPECT_TRUE(app.emitted().empty());
    }
}

TEST_F(WindowVisibilityTest, ShowHelpInstallsTheListenerFirst) {
    EXPECT_EQ(command("show_help_window").value(),
              json::Json("Help window positioned at (767, 636)"));
    EXPECT_TRUE(visible("help"));
    EXPECT_TRUE(focus_listener_active(app, kHelpWindow));
    const auto ops = journal_of("help.");
    // Positions in the journal are compared: the listener has to come before the move. If it was
    // not installed, find gives end and the check fails too.
    EXPECT_LT(std::find(ops.begin(), ops.end(), "help.on_event"),
              std::find(ops.begin(), ops.end(), "help.set_position 767 636"));
    EXPECT_TRUE(log.has(info, "Help window focus listener set up successfully"));
    EXPECT_TRUE(log.has(info, "Help window positioned and shown successfully"));

    // Twice: the listener is already active (a success) and the window is placed again.
    ASSERT_TRUE(command("show_help_window").has_value());
    EXPECT_EQ(app.window_listener_count("help"), 1);
}

// The listener step runs first and is not undone when placing fails for want of the overlay.
TEST_F(WindowVisibilityTest, ShowHelpKeepsTheListenerWhenThePlacementFails) {
    app.remove_window("overlay");
    EXPECT_EQ(command("show_help_window").error(), "Main window not found");
    EXPECT_TRUE(focus_listener_active(app, kHelpWindow));
    EXPECT_TRUE(log.has(err, "Failed to position and show help window: Main window not found"));

    // A separate shell without a help window. The failing listener step is logged as a warning
    // there, and the answer is the bare not-found error, without the listener's prefix.
    fakes::FakeShell no_help;
    logging::LogCapture lines;
    no_help.remove_window("help");
    EXPECT_EQ(show_help_window(no_help).error(), "Help window not found");
    EXPECT_TRUE(
        lines.has(warn, "Failed to set up help window focus listener: Help window not found"));
}

TEST_F(WindowVisibilityTest, ShowRecordingStatus) {
    EXPECT_EQ(command("show_recording_status_window").value(),
              json::Json("Recording status window positioned at (889, 839)"));
    EXPECT_TRUE(log.has(info, "Recording status window positioned and shown successfully"));
    app.remove_window("overlay");
    // The first command left the window visible; hiding it makes the last check prove that the
    // failed command did not show it.
    ASSERT_TRUE(app.window("recording-status")->hide().has_value());
    EXPECT_EQ(command("show_recording_status_window").error(), "Main window not found");
    EXPECT_FALSE(visible("recording-status"));
}

TEST_F(WindowVisibilityTest, ShowSettingsToggles) {
    EXPECT_EQ(command("show_settings_window").value(),
              json::Json("Settings window positioned above at (667, 98)"));
    EXPECT_TRUE(visible("settings"));
    EXPECT_TRUE(log.has(info, "Settings window is hidden, showing it"));
    EXPECT_EQ(command("show_settings_window").value(), json::Json("Settings window hidden"));
    EXPECT_FALSE(visible("settings"));
    EXPECT_TRUE(log.has(info, "Settings window is visible, hiding it"));
    // Placed again from fresh geometry.
    ASSERT_TRUE(app.window("overlay")->set_position({0, 0}).has_value());
    // With the overlay at the top edge and 106 high, there is no room above it, so the window goes
    // below: y 126 is 20 under the overlay's lower edge.
    EXPECT_EQ(command("show_settings_window").value(),
              json::Json("Settings window positioned below at (10, 126)"));
}

// The steps build on each other: a failed visibility check counts as hidden, so the window ends up
// shown, and the next call therefore takes the hide path.
TEST_F(WindowVisibilityTest, ShowSettingsFailures) {
    app.fail("settings.is_visible", "unknown");
    EXPECT_EQ(command("show_settings_window").value(),
              json::Json("Settings window positioned above at (667, 98)"));
    EXPECT_TRUE(
        log.has(err, "Failed to check settings window visibility: unknown, trying to show"));

    app.clear_failures();
    app.fail("settings.hide", "stuck");
    EXPECT_EQ(command("show_settings_window").error(), "Failed to hide settings window: stuck");
    EXPECT_TRUE(visible("settings"));

    app.clear_failures();
    // Hidden for real, so that the next call takes the show path and reaches the failing
    // set_position.
    ASSERT_TRUE(app.window("settings")->hide().has_value());
    app.fail("settings.set_position", "off");
    EXPECT_EQ(command("show_settings_window").error(), "Failed to position settings window: off");
    EXPECT_TRUE(log.has(
        err,
        "Failed to position and show settings window: Failed to position settings window: off"));

    app.remove_window("settings");
    EXPECT_EQ(command("show_settings_window").error(), "Settings window not found");
}

TEST_F(WindowVisibilityTest, ClosedEventCommands) {
    EXPECT_EQ(command("emit_help_window_closed").value(),
              json::Json("Help window closed event emitted"));
    EXPECT_EQ(command("emit_settings_window_closed").value(),
              json::Json("Settings window closed event emitted"));
    EXPECT_EQ(command("setup_help_window_focus_listener").value(),
              json::Json("Help window focus listener setup"));
    EXPECT_EQ(command("setup_settings_window_focus_listener").value(),
              json::Json("Settings window focus listener setup"));
    EXPECT_EQ(command("position_window_at_bottom").value(),
              json::Json("Window positioned at (862, 904)"));
}

}  // namespace
}  // namespace velmora::app
