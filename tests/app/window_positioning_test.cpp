/*
 * Runs the three placement routines against a fake shell: each reads its window, the monitor and
 * the overlay, moves the window, shows it and answers with a sentence. The tests compare that
 * sentence, the log lines and the window's final state. For help and recording status an
 * unreadable overlay is an error, while settings falls back to the centre of the screen. Settings
 * alone also installs a focus listener, after a successful move and show, and at most once.
 */
#include "app/window_positioning.h"

#include <gtest/gtest.h>

#include "app/focus_loss.h"
#include "app/window_names.h"
#include "app_shell_fixture.h"

namespace velmora::app {
namespace {

using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

using Routine = shell::Result<std::string> (*)(shell::Shell&);

struct Placed {
    // The window's name in the shell, which also begins the fake's failure keys, as in
    // "help.set_position".
    const char* label;
    const char* name;  // in error texts
    Routine routine;
};

const std::vector<Placed> kRoutines = {
    {"help", "help", position_help_window_centered},
    {"recording-status", "recording status", position_recording_status_window_above_overlay},
    {"settings", "settings", position_settings_window_centered},
};

class WindowPositioningTest : public testing::AppShellTest {
  protected:
    // The overlay's home position, from which the expected coordinates below follow unless a test
    // moves it.
    WindowPositioningTest() { app.window("overlay")->set_position({862, 904}); }
};

TEST_F(WindowPositioningTest, PlacesNextToTheOverlayAndShows) {
    struct Case {
        Routine routine;
        const char* label;
        std::string answer;
        shell::Position position;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {position_help_window_centered,
         "help",
         "Help window positioned at (767, 636)",
         {767, 636},
         {"Positioning help window relative to main window",
          "Positioning help window above main window", "Help window positioned at: x=767, y=636"}},
        {position_recording_status_window_above_overlay,
         "recording-status",
         "Recording status window positioned at (889, 839)",
         {889, 839},
         {"Positioning recording status window above overlay window",
          "Recording status window positioned at: x=889, y=839"}},
        {position_settings_window_centered,
         "settings",
         "Settings window positioned above at (667, 98)",
         {667, 98},
         {"Positioning settings window relative to main window",
          "✅ Positioning settings window ABOVE main window",
          "Settings window positioned above main window at: x=667, y=98"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto answer = c.routine(app);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, c.answer);
        // The answer is only text, so the window itself is asked as well whether it was moved and
        // shown.
        EXPECT_EQ(position(c.label), c.position);
        EXPECT_TRUE(visible(c.label));
        for (const auto& line : c.lines) {
            EXPECT_TRUE(log.has(info, line)) << line;
        }
    }
}

// The reads come in one order; the first failure in it is the one answered, logged at
// error, and leaves the window where and as it was.
TEST_F(WindowPositioningTest, FailuresInReadingOrder) {
    for (const auto& routine : kRoutines) {
        const std::string label = routine.label;
        // The name as it begins a sentence; the other error texts use the lower case form in the
        // middle.
        const std::string title = label == "help"       ? "Help"
                                  : label == "settings" ? "Settings"
                                                        : "Recording status";
        struct Case {
            std::function<void(fakes::FakeShell&)> arrange;
            std::string answer;
        };
        // Two of these cases break a later read as well: the monitor query fails while the overlay
        // is gone, and the monitor is absent while the overlay's position is unreadable. The
        // answer must name the earlier failure, which fixes the reading order as window, monitor,
        // overlay. The lambdas capture label by reference, so they are valid only within this pass
        // of the loop.
        std::vector<Case> cases = {
            {[&](fakes::FakeShell& s) { s.remove_window(label); }, title + " window not found"},
            {[&](fakes::FakeShell& s) {
                 s.fail(label + ".primary_monitor");
                 s.remove_window("overlay");
             },
             std::string("Failed to get monitor information for ") + routine.name + " window"},
            {[&](fakes::FakeShell& s) {
                 s.set_primary_monitor(std::nullopt);
                 s.fail("overlay.outer_position");
             },
             std::string("Could not get primary monitor for ") + routine.name + " window"},
            {[&](fakes::FakeShell& s) { s.fail(label + ".set_position", "gone"); },
             "Failed to position " + std::string(routine.name) + " window: gone"},
        };
        // Settings is left out, as it treats a missing or unreadable overlay as a reason to centre
        // the window, not as a failure.
        if (label != "settings") {
            cases.push_back(
                {[](fakes::FakeShell& s) { s.remove_window("overlay"); }, "Main window not found"});
            cases.push_back({[](fakes::FakeShell& s) { s.fail("overlay.outer_position"); },
                             "Failed to get main window position/size"});
            cases.push_back({[](fakes::FakeShell& s) { s.fail("overlay.outer_size"); },
                             "Failed to get main window position/size"});
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(label + ": " + c.answer);
            // A new shell and capture for each case, so that injected failures and log lines do
            // not carry over. The variable may share its name with the namespace: before "::" the
            // compiler looks only for namespaces, types and templates.
            fakes::FakeShell shell;
            logging::LogCapture lines;
            c.arrange(shell);
            const auto answer = routine.routine(shell);
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), c.answer);
            EXPECT_TRUE(lines.has(err, c.answer));
            // The first case removes the window itself, so there is nothing to inspect then.
            if (auto window = shell.window(label)) {
                EXPECT_FALSE(window->is_visible().value());
                // A window in a new fake shell starts hidden at (0, 0), so these values mean that
                // it was not touched.
                EXPECT_EQ(window->outer_position().value(), (shell::Position{0, 0}));
            }
        }
    }
}

// The fallback size goes through the same arithmetic: help at 380 x 250 gets x = 862 + 98 - 190 =
// 770 and y = 904 - 250 - 12 = 642. The move has already succeeded when show fails, so the answer
// still reports the position although the window stays hidden.
TEST_F(WindowPositioningTest, UnreadableOwnSizeUsesTheFallbackAndAFailedShowIsIgnored) {
    app.fail("help.outer_size");
    app.fail("help.show");
    const auto answer = position_help_window_centered(app);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "Help window positioned at (770, 642)");  // 380 x 250
    EXPECT_FALSE(visible("help"));

    app.fail("recording-status.outer_size");
    EXPECT_EQ(position_recording_status_window_above_overlay(app).value(),
              "Recording status window positioned at (889, 839)");  // 142 x 53, as declared

    // A 580 x 780 window gives x = 960 - 290 = 670 and y = 904 - 780 - 20 = 104.
    app.fail("settings.outer_size");
    EXPECT_EQ(position_settings_window_centered(app).value(),
              "Settings window positioned above at (670, 104)");  // 580 x 780
}

TEST_F(WindowPositioningTest, HelpGoesBelowWhenThereIsNoRoomAbove) {
    // Above would need y = 0 - 256 - 12 = -268, so the window goes to 0 + 106 + 12 = 118, and x is
    // raised to the margin of 10.
    app.window("overlay")->set_position({0, 0});
    EXPECT_EQ(position_help_window_centered(app).value(), "Help window positioned at (10, 118)");
    EXPECT_TRUE(log.has(info, "Not enough space above, positioning help window below main window"));
}

TEST_F(WindowPositioningTest, SettingsWithoutAReadableOverlayIsCentredWithoutALabel) {
    struct Case {
        std::function<void()> arrange;
        std::string error_line;
    };
    // The order matters, because both cases work on the same shell: the first removes the overlay
    // and the second adds it again before making its size unreadable.
    const std::vector<Case> cases = {
        {[&] { app.remove_window("overlay"); },
         "Main window not found, centering settings window on screen"},
        {[&] {
             app.add_window("overlay", {196, 106});
             app.fail("overlay.outer_size");
         },
         "Failed to get main window position/size, centering settings window on screen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error_line);
        c.arrange();
        // Hidden again before each run, so that the visibility check below cannot pass on the show
        // of the previous case.
        ASSERT_TRUE(app.window("settings")->hide().has_value());
        const auto answer = position_settings_window_centered(app);
        ASSERT_TRUE(answer.has_value());
        // The answer leaves out the side, although the log line names it as the fallback. When the
        // overlay is readable but no side fits, the answer carries the label too.
        EXPECT_EQ(*answer, "Settings window positioned at (667, 147)");
        EXPECT_TRUE(log.has(err, c.error_line));
        EXPECT_TRUE(log.has(info, "Settings window positioned at center (fallback): x=667, y=147"));
        EXPECT_TRUE(visible("settings"));
    }
}

// None of the sides has room: above gives y = 592 - 786 - 20 = -214, below ends past the 768 pixel
// bottom, right ends at 585 + 216 + 586 = 1387 on a 1366 wide screen, and left starts at 585 - 606
// = -21.
TEST_F(WindowPositioningTest, NoSideFitsLogsTheFallbackLabel) {
    app.set_primary_monitor(shell::Monitor{{0, 0}, {1366, 768}, 1.0});
    app.window("overlay")->set_position({585, 592});
    EXPECT_EQ(position_settings_window_centered(app).value(),
              "Settings window positioned center (fallback) at (390, 0)");
    EXPECT_TRUE(log.has(
        info, "⚠️ No collision-free position found, centering settings window on screen"));
}

TEST_F(WindowPositioningTest, OnlyTheSettingsPlacementInstallsItsListenerAfterShowing) {
    ASSERT_TRUE(position_help_window_centered(app).has_value());
    EXPECT_EQ(app.window_listener_count("help"), 0);

    // Drops the operations recorded for the help placement, leaving only those of the settings
    // placement to search.
    app.clear_journal();
    ASSERT_TRUE(position_settings_window_centered(app).has_value());
    EXPECT_EQ(app.window_listener_count("settings"), 1);
    EXPECT_TRUE(log.has(info, "Settings window focus listener set up successfully"));
    // Kept in one variable because both iterators compared below must come from the same
    // container.
    const auto settings_ops = journal_of("settings.");
    const auto show = std::find(settings_ops.begin(), settings_ops.end(), "settings.show");
    const auto listen = std::find(settings_ops.begin(), settings_ops.end(), "settings.on_event");
    // A missing show would be the end iterator and fail here. A missing registration would pass,
    // but the listener count above has already ruled that out.
    EXPECT_LT(show, listen);

    // A second placement finds the listener installed and registers no other.
    ASSERT_TRUE(position_settings_window_centered(app).has_value());
    EXPECT_EQ(app.window_listener_count("settings"), 1);
}

TEST_F(WindowPositioningTest, AFailedMoveInstallsNoSettingsListener) {
    app.fail("settings.set_position");
    ASSERT_FALSE(position_settings_window_centered(app).has_value());
    EXPECT_EQ(app.window_listener_count("settings"), 0);
    // The application's own record must agree with the shell's count: with no listener registered,
    // none may be marked as active.
    EXPECT_FALSE(focus_listener_active(app, kSettingsWindow));
}

}  // namespace
}  // namespace velmora::app
