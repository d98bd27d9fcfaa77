/*
 * Checks where the overlay's home position lies and how the overlay is moved there and shown. A
 * parameterised test covers the pure arithmetic. The fixture tests run position_window_at_bottom
 * against a fake shell, whose journal gives the order of operations and whose injected failures
 * separate the steps that stop a placement from those it tolerates. The last test drives
 * show_overlay_from_tray, which reports the outcome in a log line naming its trigger.
 */
#include "app/overlay_placement.h"

#include <gtest/gtest.h>

#include "app/overlay_positioning.h"
#include "app_shell_fixture.h"

namespace velmora::app {
namespace {

using spdlog::level::err;
using spdlog::level::info;

// An empty overlay stands for a window whose size could not be read.
struct HomeCase {
    const char* name;
    shell::Monitor monitor;
    std::optional<shell::Size> overlay;
    shell::Position expected;
};

class OverlayHomeTest : public ::testing::TestWithParam<HomeCase> {};

// x is the monitor's left edge plus half of (monitor width - overlay width); y is its top edge
// plus monitor height - overlay height - 70. For full_hd: (1920 - 196) / 2 = 862 and 1080 - 106 -
// 70 = 904.
TEST_P(OverlayHomeTest, BottomCentreSeventyAboveTheEdge) {
    const auto& c = GetParam();
    EXPECT_EQ(overlay_home_position(c.monitor, c.overlay), c.expected);
}

// The difference is halved, not each width: narrow_odd is (151 - 196) / 2 = -22, while 75 - 98
// would give -23. In huge_width_wraps 4294967295 becomes -1, so x is 1921 / 2 = 960. GoogleTest
// accepts only letters, digits and underscores in the case names.
INSTANTIATE_TEST_SUITE_P(
    Examples, OverlayHomeTest,
    ::testing::Values(
        HomeCase{"full_hd", {{0, 0}, {1920, 1080}, 1.0}, shell::Size{196, 106}, {862, 904}},
        HomeCase{
            "size_unreadable_uses_190x100", {{0, 0}, {1920, 1080}, 1.0}, std::nullopt, {865, 910}},
        // Physical pixels only: the scale factor plays no part.
        HomeCase{"scaled_150", {{0, 0}, {2880, 1620}, 1.5}, shell::Size{294, 159}, {1293, 1391}},
        // Halving truncates toward zero and nothing is clamped.
        HomeCase{"narrow_even", {{0, 0}, {150, 1080}, 1.0}, shell::Size{196, 106}, {-23, 904}},
        HomeCase{"narrow_odd", {{0, 0}, {151, 1080}, 1.0}, shell::Size{196, 106}, {-22, 904}},
        HomeCase{"short_screen_negative_y",
                 {{0, 0}, {1920, 150}, 1.0},
                 shell::Size{196, 106},
                 {862, -26}},
        HomeCase{"height_exactly_fits_margin",
                 {{0, 0}, {1920, 176}, 1.0},
                 shell::Size{196, 106},
                 {862, 0}},
        HomeCase{"height_one_short", {{0, 0}, {1920, 175}, 1.0}, shell::Size{196, 106}, {862, -1}},
        // A size beyond the signed range enters as a negative 32-bit value.
        HomeCase{"huge_width_wraps",
                 {{0, 0}, {1920, 1080}, 1.0},
                 shell::Size{4294967295u, 106},
                 {960, 904}},
        // A primary monitor away from (0, 0): its origin is added.
        HomeCase{"monitor_origin_added",
                 {{1920, 200}, {1920, 1080}, 1.0},
                 shell::Size{196, 106},
                 {2782, 1104}},
        HomeCase{"monitor_left_of_zero",
                 {{-1280, -100}, {1280, 1024}, 1.0},
                 shell::Size{196, 106},
                 {-738, 748}}),
    [](const auto& info) { return std::string(info.param.name); });

class PositionWindowAtBottomTest : public testing::AppShellTest {};

TEST_F(PositionWindowAtBottomTest, MovesThenShowsAndAnswersThePosition) {
    const auto answer = position_window_at_bottom(app);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "Window positioned at (862, 904)");
    EXPECT_EQ(journal_of("overlay.set_position"),
              std::vector<std::string>{"overlay.set_position 862 904"});
    // Both searches need iterators into the same container, hence the local. Moving first keeps
    // the overlay from appearing at its old place.
    const auto journal = app.journal();
    EXPECT_LT(std::find(journal.begin(), journal.end(), "overlay.set_position 862 904"),
              std::find(journal.begin(), journal.end(), "overlay.show"));
    EXPECT_TRUE(visible("overlay"));
    EXPECT_TRUE(log.has(info, "Window positioned at bottom: x=862, y=904"));
    // The flag is the caller's business.
    overlay_state->set_auto_show_enabled(false);
    // With the flag off the placement still succeeds, and it must not switch the flag back on.
    ASSERT_TRUE(position_window_at_bottom(app).has_value());
    EXPECT_FALSE(overlay_state->get_auto_show_enabled());
}

TEST_F(PositionWindowAtBottomTest, ShellFailures) {
    struct Case {
        const char* fail;  // operation made to fail, or "" with another setup below
        bool remove_overlay;
        bool no_monitor;
        std::string answer;
        bool moved;
    };
    const std::vector<Case> cases = {
        {"", true, false, "Overlay window not found", false},
        {"overlay.primary_monitor", false, false, "Failed to get monitor information", false},
        {"", false, true, "Could not get primary monitor", false},
        {"overlay.set_position", false, false, "Failed to position window: simulated failure",
         false},
    };
    // Each case gets its own shell and log, so an injected failure or a logged line cannot leak
    // into the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        fakes::FakeShell shell;
        logging::LogCapture lines;
        if (*c.fail)
            shell.fail(c.fail);
        if (c.remove_overlay)
            shell.remove_window("overlay");
        if (c.no_monitor)
            shell.set_primary_monitor(std::nullopt);
        const auto answer = position_window_at_bottom(shell);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.answer);
        EXPECT_TRUE(lines.has(err, c.answer));
        // A failed placement leaves the overlay hidden at (0, 0). The case without an overlay is
        // left out because there is no window to ask.
        if (!c.remove_overlay) {
            EXPECT_FALSE(shell.window("overlay")->is_visible().value());
            EXPECT_EQ(shell.window("overlay")->outer_position().value(), (shell::Position{0, 0}));
        }
    }
}

TEST_F(PositionWindowAtBottomTest, UnreadableSizeAndFailedShowStillSucceed) {
    // Without a size the placement assumes 190x100: (1920 - 190) / 2 = 865 and 1080 - 100 - 70 =
    // 910. A failed show does not change the answer, which reports only the position.
    app.fail("overlay.outer_size");
    app.fail("overlay.show");
    const auto answer = position_window_at_bottom(app);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "Window positioned at (865, 910)");
    EXPECT_FALSE(visible("overlay"));
}

TEST_F(PositionWindowAtBottomTest, TheDeferredShowLogsItsTrigger) {
    const std::vector<std::pair<OverlayShowTrigger, std::string>> triggers = {
        {OverlayShowTrigger::TrayLeftClick, "tray left click"},
        {OverlayShowTrigger::TrayDoubleClick, "tray double click"},
        {OverlayShowTrigger::Menu, "menu"},
        {OverlayShowTrigger::ContextMenu, "context menu"},
    };
    for (const auto& [trigger, text] : triggers) {
        // The previous pass ended by removing the overlay, so it has to be put back before the
        // success line can be expected.
        app.add_window("overlay", {196, 106});
        show_overlay_from_tray(app, trigger);
        EXPECT_TRUE(log.has(info, "✅ Successfully positioned and showed overlay via " + text));
        app.remove_window("overlay");
        show_overlay_from_tray(app, trigger);
        EXPECT_TRUE(log.has(
            err, "❌ Failed to position overlay via " + text + ": Overlay window not found"));
    }
}

}  // namespace
}  // namespace velmora::app
