/*
 * Checks the pure arithmetic that places the help, recording status and settings windows around
 * the overlay, using plain numbers and no shell. Three tables drive it, one per window, and most
 * rows sit exactly on a limit or one pixel to either side of it. Positions keep 10 pixels from the
 * screen edges where there is room; the gap to the overlay is 12 pixels for help and status and 20
 * for settings. Overlay and results are in desktop coordinates, so a monitor's origin is taken off
 * first and added back at the end.
 */
#include "app/window_placement.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

constexpr shell::Monitor kFullHd{{0, 0}, {1920, 1080}, 1.0};
// With this width the overlay's centre is 98 pixels right of its x. For an overlay at x=862 that
// is 960, the middle of a 1920 wide screen, which many expected values below start from.
constexpr shell::Size kOverlay{196, 106};
constexpr shell::Size kHelp{386, 256};
constexpr shell::Size kStatus{142, 53};
constexpr shell::Size kSettings{586, 786};

// The origin is (0, 0), so coordinates on the screen and on the desktop are the same in rows that
// use it.
shell::Monitor screen(std::uint32_t width, std::uint32_t height) {
    return {{0, 0}, {width, height}, 1.0};
}

OverlayRect overlay_at(std::int32_t x, std::int32_t y) {
    return {{x, y}, kOverlay};
}

struct HelpCase {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only letters, digits and underscores.
    const char* name;
    shell::Monitor monitor;
    shell::Size window;
    OverlayRect overlay;
    shell::Position expected;
    // False means the window went below the overlay, even where it had to be raised to stay on the
    // screen.
    bool above;
};

// Empty on purpose: it only ties the parameter type to the test suite.
class HelpPlacementTest : public ::testing::TestWithParam<HelpCase> {};

// For the overlay at (862, 904), x = 862 + 98 - 193 = 767 and y = 904 - 256 - 12 = 636. Above is
// taken while y is at least 10: overlay y=278 gives 10, while 277 gives 9 and sends the window
// below, to 277 + 106 + 12 = 395. Below has no such test. Its y is lowered to the last one that
// fits, on a 560 high screen 560 - 256 - 10 = 294, even if the window then covers the overlay.
TEST_P(HelpPlacementTest, CentredOnTheOverlayAboveElseBelow) {
    const auto& c = GetParam();
    const auto placed = help_window_position(c.monitor, c.window, c.overlay);
    EXPECT_EQ(placed.position, c.expected);
    EXPECT_EQ(placed.above, c.above);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, HelpPlacementTest,
    ::testing::Values(
        HelpCase{"overlay_at_home", kFullHd, kHelp, overlay_at(862, 904), {767, 636}, true},
        HelpCase{"fallback_size", kFullHd, {380, 250}, overlay_at(862, 904), {770, 642}, true},
        // x raised from -95 to the margin.
        HelpCase{"overlay_top_left", kFullHd, kHelp, overlay_at(0, 0), {10, 118}, false},
        // x lowered to 1920 - 386 - 10.
        HelpCase{"overlay_top_right", kFullHd, kHelp, overlay_at(1724, 20), {1524, 138}, false},
        HelpCase{
            "below_too_low", screen(1920, 560), kHelp, overlay_at(862, 200), {767, 294}, false},
        // The upper bound wins on a screen narrower than the window plus margins.
        HelpCase{
            "screen_too_narrow", screen(390, 1080), kHelp, overlay_at(0, 904), {-6, 636}, true},
        HelpCase{"above_exactly_at_margin", kFullHd, kHelp, overlay_at(862, 278), {767, 10}, true},
        HelpCase{"above_one_past_margin", kFullHd, kHelp, overlay_at(862, 277), {767, 395}, false},
        HelpCase{"below_exactly_fits",
                 screen(1920, 560),
                 kHelp,
                 overlay_at(862, 176),
                 {767, 294},
                 false},
        HelpCase{"below_one_past_is_raised",
                 screen(1920, 560),
                 kHelp,
                 overlay_at(862, 177),
                 {767, 294},
                 false},
        HelpCase{"x_at_left_margin", kFullHd, kHelp, overlay_at(105, 904), {10, 636}, true},
        HelpCase{"x_one_inside_left_margin", kFullHd, kHelp, overlay_at(106, 904), {11, 636}, true},
        HelpCase{"x_at_right_margin", kFullHd, kHelp, overlay_at(1619, 904), {1524, 636}, true},
        HelpCase{
            "x_one_past_right_margin", kFullHd, kHelp, overlay_at(1620, 904), {1524, 636}, true},
        // A primary monitor away from (0, 0): the overlay is read relative to it.
        HelpCase{"monitor_origin_added",
                 {{1920, 100}, {1920, 1080}, 1.0},
                 kHelp,
                 overlay_at(2782, 1004),
                 {2687, 736},
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
    const char* name;
    shell::Monitor monitor;
    OverlayRect overlay;
    shell::Position expected;
};

class RecordingStatusPlacementTest : public ::testing::TestWithParam<StatusCase> {};

// There is no place below for this window. For the overlay at (862, 904), x = 960 - 71 = 889 and y
// = 904 - 53 - 12 = 839. An overlay y of 75 gives exactly 10; 74 would give 9 and is raised to 10,
// so near the top the window may come closer to the overlay or cover it.
TEST_P(RecordingStatusPlacementTest, AlwaysAboveNeverPastTheTopMargin) {
    const auto& c = GetParam();
    EXPECT_EQ(recording_status_window_position(c.monitor, kStatus, c.overlay), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, RecordingStatusPlacementTest,
    ::testing::Values(StatusCase{"overlay_at_home", kFullHd, overlay_at(862, 904), {889, 839}},
                      StatusCase{"overlay_top_left", kFullHd, overlay_at(0, 0), {27, 10}},
                      StatusCase{
                          "above_exactly_at_margin", kFullHd, overlay_at(862, 75), {889, 10}},
                      StatusCase{"above_one_past_margin", kFullHd, overlay_at(862, 74), {889, 10}},
                      StatusCase{"above_one_inside", kFullHd, overlay_at(862, 76), {889, 11}},
                      StatusCase{"monitor_origin_added",
                                 {{-1920, 0}, {1920, 1080}, 1.0},
                                 overlay_at(-1058, 904),
                                 {-1031, 839}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SettingsCase {
    const char* name;
    shell::Monitor monitor;
    OverlayRect overlay;
    shell::Position expected;
    // Checked along with the position, because callers put the side into their answer and log
    // lines.
    SettingsSide side;
};

class SettingsPlacementTest : public ::testing::TestWithParam<SettingsCase> {};

// A side fits if the window keeps the 10 pixel margin in that direction. Above and Below are
// preferred to Right, and Right to Left: with the overlay at (1108, 300) on a 900 high screen both
// Right and Left have room, and Right wins.
TEST_P(SettingsPlacementTest, FirstSideThatFitsWins) {
    const auto& c = GetParam();
    const auto placed = settings_window_position(c.monitor, kSettings, c.overlay);
    EXPECT_EQ(placed.position, c.expected);
    EXPECT_EQ(placed.side, c.side);
}

// Overlay y=158 puts the window below at 158 + 106 + 20 = 284, and 284 + 786 + 10 is just 1080. At
// 159 it no longer fits and goes right, to x = 862 + 196 + 20 = 1078. Its centred y is 159 + 53 -
// 393 = -181, raised to 10. On a 768 high screen the upper bound is 768 - 786 - 10 = -28, and it
// beats the margin.
INSTANTIATE_TEST_SUITE_P(
    Examples, SettingsPlacementTest,
    ::testing::Values(
        SettingsCase{
            "overlay_at_home", kFullHd, overlay_at(862, 904), {667, 98}, SettingsSide::Above},
        SettingsCase{"overlay_top_left", kFullHd, overlay_at(0, 0), {10, 126}, SettingsSide::Below},
        SettingsCase{
            "overlay_top_right", kFullHd, overlay_at(1724, 20), {1324, 146}, SettingsSide::Below},
        // Vertical centring -40 raised to the margin.
        SettingsCase{"right_on_short_screen",
                     screen(1920, 900),
                     overlay_at(100, 300),
                     {316, 10},
                     SettingsSide::Right},
        // Nothing fits: centred on the screen, the top edge kept on screen (not -9).
        SettingsCase{"no_side_fits",
                     screen(1366, 768),
                     overlay_at(585, 592),
                     {390, 0},
                     SettingsSide::CenterFallback},
        SettingsCase{"no_side_fits_odd_height",
                     screen(1366, 767),
                     overlay_at(585, 592),
                     {390, 0},
                     SettingsSide::CenterFallback},
        SettingsCase{"above_exactly_at_margin",
                     kFullHd,
                     overlay_at(862, 816),
                     {667, 10},
                     SettingsSide::Above},
        SettingsCase{"above_one_past_margin",
                     kFullHd,
                     overlay_at(862, 815),
                     {1078, 284},
                     SettingsSide::Right},
        SettingsCase{
            "below_exactly_fits", kFullHd, overlay_at(862, 158), {667, 284}, SettingsSide::Below},
        SettingsCase{
            "below_one_past", kFullHd, overlay_at(862, 159), {1078, 10}, SettingsSide::Right},
        SettingsCase{"right_exactly_fits",
                     screen(1920, 900),
                     overlay_at(1108, 300),
                     {1324, 10},
                     SettingsSide::Right},
        SettingsCase{"right_one_past",
                     screen(1920, 900),
                     overlay_at(1109, 300),
                     {503, 10},
                     SettingsSide::Left},
        // The other coordinate is clamped, not tested: the upper bound wins below the margin.
        SettingsCase{"left_exactly_at_margin",
                     screen(1366, 768),
                     overlay_at(616, 592),
                     {10, -28},
                     SettingsSide::Left},
        SettingsCase{"left_one_past_margin",
                     screen(1366, 768),
                     overlay_at(615, 592),
                     {390, 0},
                     SettingsSide::CenterFallback},
        SettingsCase{"monitor_origin_added",
                     {{0, 1080}, {1920, 1080}, 1.0},
                     overlay_at(862, 1984),
                     {667, 1178},
                     SettingsSide::Above}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsCenteredTest, CentredWithTheTopEdgeOnScreen) {
    // Half the space left over on each axis: (1920 - 586) / 2 = 667 and (1080 - 786) / 2 = 147.
    // The expected values stand in parentheses because the preprocessor would split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(settings_window_centered(kFullHd, kSettings), (shell::Position{667, 147}));
    EXPECT_EQ(settings_window_centered(kFullHd, {580, 780}), (shell::Position{670, 150}));
    // Taller than the screen: the top edge stays at the screen's top, x is left as computed.
    EXPECT_EQ(settings_window_centered(screen(390, 700), kSettings), (shell::Position{-98, 0}));
    // The top edge is held at the monitor's own top, 50, and not at 0: (768 - 786) / 2 = -9 is
    // raised to 0 before the origin is added.
    EXPECT_EQ(settings_window_centered({{100, 50}, {1366, 768}, 1.0}, kSettings),
              (shell::Position{490, 50}));
}

// These words end up in the text returned by the settings placement, so a changed label changes
// that answer.
TEST(SettingsSideLabelTest, LabelsAsAnswered) {
    EXPECT_EQ(settings_side_label(SettingsSide::Above), "above");
    EXPECT_EQ(settings_side_label(SettingsSide::Below), "below");
    EXPECT_EQ(settings_side_label(SettingsSide::Right), "right");
    EXPECT_EQ(settings_side_label(SettingsSide::Left), "left");
    EXPECT_EQ(settings_side_label(SettingsSide::CenterFallback), "center (fallback)");
}

}  // namespace
}  // namespace velmora::app
