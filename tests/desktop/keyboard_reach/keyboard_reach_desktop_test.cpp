// Key presses are X11 events: they reach a program that shows an X11 window (directly, or
// through XWayland on a Wayland session) and never one running natively on Wayland.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "desktop/target_app/target_app_client.h"
#include "platform/linux/atspi/atspi_apartment.h"
#include "platform/linux/atspi/atspi_keyboard.h"

namespace velmora::platform::atspi {
namespace {

bool wayland_session() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display != nullptr && *display != '\0';
}

struct ReachCase {
    const char* name;
    const char* gdk_backend;  // the target program's display
    bool needs_wayland;
    bool reachable;
};

class KeyboardReach : public ::testing::TestWithParam<ReachCase> {};

TEST_P(KeyboardReach, TellsWhetherTheFocusedProgramGetsTheKeys) {
    const ReachCase& c = GetParam();
    if (c.needs_wayland && !wayland_session()) {
        GTEST_SKIP() << "needs a Wayland session";
    }
    // Set before any thread starts: the target program inherits it.
    setenv("GDK_BACKEND", c.gdk_backend, 1);
    testing::TargetApp target;
    unsetenv("GDK_BACKEND");
    target.focus("notes");

    AtspiKeyboard keyboard(std::make_shared<AtspiApartment>());
    const auto reach = keyboard.can_reach_focus();
    if (c.reachable) {
        EXPECT_TRUE(reach.has_value()) << reach.error();
    } else {
        ASSERT_FALSE(reach.has_value());
        EXPECT_EQ(reach.error(),
                  "Key presses cannot reach the focused program (not an X11 window)");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, KeyboardReach,
    ::testing::Values(ReachCase{"X11Program", "x11", false, true},
                      ReachCase{"WaylandNativeProgram", "wayland", true, false}),
    [](const ::testing::TestParamInfo<ReachCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::platform::atspi
