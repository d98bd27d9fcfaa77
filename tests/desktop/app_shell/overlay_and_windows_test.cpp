// The program's setup and window commands on the real GTK shell under Xvfb (1920x1080): where
// the overlay and the windows beside it land as X11 reports them, and focus-loss hiding when
// another X client takes the focus.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "common/json.h"
#include "desktop/app_shell/app_shell_desktop_test.h"
#include "desktop/target_app/target_app_client.h"
#include "support/command_output.h"

namespace velmora {
namespace {

using desktop_testing::eventually;
using test_support::output_of;

// Every top-level X window's outer rectangle as "WxH+X+Y", straight from the X server.
std::set<std::string> x_toplevel_rectangles() {
    std::set<std::string> rectangles;
    const auto tree = output_of("xwininfo -root -children");
    // A line such as "400x300+10+20  +10+20" gives "400x300+10+20"; the second pair has no size
    // and is not matched. The optional minus covers windows partly off the screen, written as
    // "+-5".
    const std::regex geometry(R"(\s(\d+x\d+\+-?\d+\+-?\d+)\s)");
    for (std::sregex_iterator it(tree.begin(), tree.end(), geometry), end; it != end; ++it) {
        rectangles.insert((*it)[1]);
    }
    return rectangles;
}

std::string rectangle(shell::Size size, shell::Position at) {
    // Writes the plus sign even before a negative offset, as xwininfo does: 400x300 at (-5, 20)
    // becomes "400x300+-5+20", so the strings can be compared directly.
    return std::to_string(size.width) + "x" + std::to_string(size.height) + "+" +
           std::to_string(at.x) + "+" + std::to_string(at.y);
}

TEST_F(AppShellDesktopTest, StartupPlacesTheOverlayAtTheBottomCentre) {
    const auto size = window("overlay").outer_size();
    ASSERT_TRUE(size.has_value()) << size.error();
    // Centred across, with 70 pixels left below: an overlay of 400x100 belongs at (760, 910).
    const shell::Position home{static_cast<std::int32_t>((1920 - size->width) / 2),
                               static_cast<std::int32_t>(1080 - size->height - 70)};
    // Showing and moving a window take effect asynchronously on X11, so both conditions are polled
    // together.
    ASSERT_TRUE(eventually(
        [&] { return visible("overlay") && window("overlay").outer_position() == home; }));
    EXPECT_TRUE(x_toplevel_rectangles().contains(rectangle(*size, home)));
}

TEST_F(AppShellDesktopTest, HelpOpensAboveTheOverlay) {
    // The expected place of the help window is worked out from the overlay's, so the overlay must
    // be on the screen first.
    ASSERT_TRUE(eventually([] { return visible("overlay"); }));
    const auto overlay_at = window("overlay").outer_position().value();
    const auto overlay_size = window("overlay").outer_size().value();
    const auto help_size = window("help").outer_size().value();
    // Each width is halved on its own, which matters for odd sizes: overlay x 760 and width 400
    // with a help width of 301 gives 760 + 200 - 150 = 810, while halving the difference would
    // give 809.
    const std::int32_t x = overlay_at.x + static_cast<std::int32_t>(overlay_size.width) / 2 -
                           static_cast<std::int32_t>(help_size.width) / 2;
    // Leaves a gap of 12 pixels: an overlay at y 910 and a help height of 500 give 398.
    const std::int32_t y = overlay_at.y - static_cast<std::int32_t>(help_size.height) - 12;

    EXPECT_EQ(
        call_from_page("overlay", "show_help_window"),
        ok("Help window positioned at (" + std::to_string(x) + ", " + std::to_string(y) + ")"));
    EXPECT_TRUE(visible("help"));
    EXPECT_TRUE(x_toplevel_rectangles().contains(rectangle(help_size, {x, y})));
    // Hiding it again also leaves the shared shell tidy for the tests that follow.
    EXPECT_EQ(call_from_page("overlay", "hide_help_window"), ok("Help window hidden"));
    EXPECT_FALSE(visible("help"));
}

TEST_F(AppShellDesktopTest, SettingsButtonShowsThenHides) {
    ASSERT_TRUE(eventually([] { return visible("overlay"); }));
    const auto answer = call_from_page("overlay", "show_settings_window");
    ASSERT_EQ(answer["ok"], true) << answer;
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    // The coordinates stay open and are compared with the X server below.
    EXPECT_EQ(answer["value"].get<std::string>().rfind("Settings window positioned above at (", 0),
              0u)
        << answer;
    EXPECT_TRUE(visible("settings"));
    const auto at = window("settings").outer_position().value();
    EXPECT_TRUE(
        x_toplevel_rectangles().contains(rectangle(window("settings").outer_size().value(), at)));

    // The same command works as a toggle: called while the window is shown, it hides it and
    // answers with a different text.
    EXPECT_EQ(call_from_page("overlay", "show_settings_window"), ok("Settings window hidden"));
    EXPECT_FALSE(visible("settings"));
}

TEST_F(AppShellDesktopTest, SettingsLosingTheFocusToAnotherClientHidesItself) {
    ASSERT_TRUE(eventually([] { return visible("overlay"); }));
    // The overlay page records the events it receives.
    ASSERT_EQ(call_from_page("overlay", "plugin:event|listen",
                             {{"event", "settings-window-closed"}})["ok"],
              true);
    // Wraps the page's event function: each event is recorded and then handed to the previous
    // function, so the page still reacts as usual. The wrapper goes in before the settings window
    // is shown, so the close event cannot slip past it.
    in_page("overlay", R"(
        window.__receivedEvents = [];
        const previous = window.__VELMORA__.event;
        window.__VELMORA__.event = (name, payload) => {
            window.__receivedEvents.push({ name, payload });
            return previous(name, payload);
        };
        return true;)");

    ASSERT_EQ(call_from_page("overlay", "position_settings_window_centered")["ok"], true);
    ASSERT_TRUE(visible("settings"));
    // Success means only that the focus was requested. The page is polled next, because a window
    // that never held the focus could not lose it.
    ASSERT_TRUE(window("settings").set_focus().has_value());
    // The X server hands the focus over before the other client asks for it.
    ASSERT_TRUE(
        eventually([] { return in_page("settings", "return document.hasFocus();") == true; }));

    testing::TargetApp other_client;  // presents its own window and takes the focus
    EXPECT_TRUE(eventually([] { return !visible("settings"); }));
    EXPECT_TRUE(
        shell_->log().has(spdlog::level::info, "Settings window lost focus, hiding window"));
    // Declared outside the poll so that the last answer is still there to compare.
    json::Json received;
    EXPECT_TRUE(eventually([&] {
        received = in_page("overlay", "return window.__receivedEvents;");
        return !received.empty();
    }));
    // Comparing the whole array also catches a second event or a payload that is not null.
    EXPECT_EQ(received,
              (json::Json::array({{{"name", "settings-window-closed"}, {"payload", nullptr}}})));
}

}  // namespace
}  // namespace velmora
