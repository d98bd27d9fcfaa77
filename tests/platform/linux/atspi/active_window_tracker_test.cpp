#include "platform/linux/atspi/active_window_tracker.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace velmora::platform::atspi {
namespace {

using Node = std::shared_ptr<const std::string>;

// Windows and elements by name; the display tells whether one of this program's windows has
// the keyboard focus.
class ActiveWindowTrackerTest : public testing::Test {
  protected:
    Node node(const std::string& name) {
        auto& held = nodes[name];
        if (!held) {
            held = std::make_shared<const std::string>(name);
        }
        return held;
    }
    std::string last(const Node& focused = nullptr) {
        const Node& window = tracker.last(focused);
        return window ? *window : "";
    }

    std::map<std::string, Node> nodes;
    // Elements' windows; windows not named here are other programs' and inactive.
    std::map<std::string, std::string> window_of = {
        {"entry", "gtk3"}, {"view", "editor"}, {"button", "overlay"}};
    std::map<std::string, bool> active;
    bool own_focused = false;
    int changes = 0;
    ActiveWindowTracker<Node> tracker{{
        .is_own = [](const Node& window) { return *window == "overlay"; },
        .own_window_focused = [this] { return own_focused; },
        .window_of = [this](const Node& element) { return node(window_of.at(*element)); },
        .is_active = [this](const Node& window) { return active[*window]; },
        .changed = [this] { ++changes; },
        .copy = [](const Node& element) { return element; },
    }};
};

TEST_F(ActiveWindowTrackerTest, OwnWindowsDoNotCountAsLeaving) {
    tracker.on_activated(node("gtk3"));
    EXPECT_EQ(last(), "gtk3");
    EXPECT_EQ(changes, 1);
    // The overlay clicked: the window loses its activation to one of this program's own.
    own_focused = true;
    tracker.on_deactivated(node("gtk3"));
    tracker.on_activated(node("overlay"));
    EXPECT_EQ(last(), "gtk3");
    EXPECT_EQ(changes, 1);
    // And back.
    own_focused = false;
    tracker.on_deactivated(node("overlay"));
    tracker.on_activated(node("gtk3"));
    EXPECT_EQ(last(), "gtk3");
}

TEST_F(ActiveWindowTrackerTest, LeavingForAWindowThatTellsNothingLeavesNoLastWindow) {
    tracker.on_activated(node("gtk3"));
    // xmessage takes the focus: only the window left tells of it.
    tracker.on_deactivated(node("gtk3"));
    EXPECT_EQ(last(), "");
    EXPECT_EQ(changes, 2);
    // The overlay clicked after that does not bring the window left back.
    own_focused = true;
    tracker.on_activated(node("overlay"));
    EXPECT_EQ(last(), "");
}

TEST_F(ActiveWindowTrackerTest, AnotherProgramsWindowReplacesTheLastInEitherOrder) {
    tracker.on_activated(node("gtk3"));
    // Its activation told before the other window's loss (two programs, two connections).
    tracker.on_activated(node("editor"));
    tracker.on_deactivated(node("gtk3"));
    EXPECT_EQ(last(), "editor");
    tracker.on_deactivated(node("editor"));
    tracker.on_activated(node("gtk3"));
    EXPECT_EQ(last(), "gtk3");
}

TEST_F(ActiveWindowTrackerTest, AFocusedElementShowsItsActiveWindowWhenNoActivationWasTold) {
    // A program just started: its window's activation went out before anyone listened.
    active["editor"] = true;
    EXPECT_EQ(last(node("view")), "editor");
    // An element of a window that is not active (an event late) does not move it.
    EXPECT_EQ(last(node("entry")), "editor");
    // Nor does one of this program's own windows.
    active["overlay"] = true;
    EXPECT_EQ(last(node("button")), "editor");
}

}  // namespace
}  // namespace velmora::platform::atspi
