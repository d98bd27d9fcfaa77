#include "platform/linux/atspi/focus_tracker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora::platform::atspi {
namespace {

using namespace std::chrono_literals;
using Node = std::shared_ptr<const std::string>;

// The applications as the tracker reaches them: which element really has the focus, and whether
// every application answers a search. Counts what the tracker asked and told.
class FocusTrackerTest : public testing::Test {
  protected:
    Node node(std::string name) { return std::make_shared<const std::string>(std::move(name)); }

    FocusTracker<Node>::Probe probe() {
        return {
            .confirm = [this](const Node& element) -> Node {
                ++confirms;
                if (element == really_focused) {
                    return element;
                }
                return element == focused_container ? really_focused : nullptr;
            },
            .search = [this]() -> FocusTracker<Node>::Search {
                ++searches;
                if (!all_answer) {
                    return {nullptr, false};
                }
                return {really_focused, true};
            },
            .search_in = [this](const Node& window) -> Node {
                searched_windows.push_back(*window);
                return focused_in_window;
            },
            .changed = [this] { ++changes_told; },
            .wake_after = [this](std::chrono::milliseconds after) { wakes.push_back(after); },
        };
    }
    std::string focused_name(std::chrono::steady_clock::time_point at) {
        const Node& found = tracker.focused(at);
        return found ? *found : "";
    }

    Node really_focused;
    // An element that says it has the focus too, around the one that takes the keys.
    Node focused_container;
    // What a search of one window finds.
    Node focused_in_window;
    std::vector<std::string> searched_windows;
    bool all_answer = true;
    int confirms = 0;
    int searches = 0;
    int changes_told = 0;
    std::vector<std::chrono::milliseconds> wakes;
    FocusTracker<Node> tracker{probe()};
    std::chrono::steady_clock::time_point t0{};
};

TEST_F(FocusTrackerTest, AnEventsElementIsAskedOnceAndThenAnsweredWithoutAskingAgain) {
    tracker.start();
    const auto field = node("field");
    really_focused = field;
    tracker.on_event(field, true);
    EXPECT_EQ(changes_told, 1);
    for (int pass = 0; pass < 10; ++pass) {
        EXPECT_EQ(focused_name(t0 + pass * 100ms), "field");
    }
    EXPECT_EQ(confirms, 1);
    EXPECT_EQ(searches, 1);  // the one at start
    // Its own loss, then the next field's gain: each told, the new one asked once.
    const auto next = node("next");
    really_focused = next;
    tracker.on_event(field, false);
    tracker.on_event(next, true);
    EXPECT_EQ(changes_told, 3);
    EXPECT_EQ(focused_name(t0 + 2s), "next");
    EXPECT_EQ(focused_name(t0 + 3s), "next");
    EXPECT_EQ(confirms, 2);
    EXPECT_TRUE(wakes.empty());
}

// Writer tells of its document's window gaining the focus; the paragraph inside it takes the keys.
TEST_F(FocusTrackerTest, AFocusedContainerAnswersTheFocusedFieldInsideIt) {
    tracker.start();
    const auto panel = node("panel");
    focused_container = panel;
    really_focused = node("paragraph");
    tracker.on_event(panel, true);
    EXPECT_EQ(focused_name(t0), "paragraph");
    EXPECT_EQ(focused_name(t0 + 1s), "paragraph");
    EXPECT_EQ(confirms, 1);
    // The container losing the focus is asked of the paragraph, not taken as its loss.
    tracker.on_event(panel, false);
    EXPECT_EQ(focused_name(t0 + 2s), "paragraph");
    EXPECT_EQ(confirms, 2);
}

// GTK 4 tells of its window's activation only, not of the focus of the text view in it.
TEST_F(FocusTrackerTest, AWindowsActivationFindsTheElementFocusedInIt) {
    tracker.start();
    const auto entry = node("entry");
    really_focused = entry;
    tracker.on_event(entry, true);
    ASSERT_EQ(focused_name(t0), "entry");
    const int told = changes_told;

    focused_in_window = node("view");
    tracker.on_window_activated(node("editor"));

    EXPECT_EQ(changes_told, told + 1);
    EXPECT_EQ(focused_name(t0 + 1s), "view");
    EXPECT_EQ(focused_name(t0 + 2s), "view");
    EXPECT_EQ(searched_windows, std::vector<std::string>{"editor"});

    // A window with nothing focused in it: the active windows are searched, as without events.
    focused_in_window = nullptr;
    really_focused = nullptr;
    const int searched = searches;
    tracker.on_window_activated(node("viewer"));
    EXPECT_EQ(focused_name(t0 + 3s), "");
    EXPECT_EQ(searches, searched + 1);
}

TEST_F(FocusTrackerTest, AFieldFocusedBeforeTrackingStartedIsFoundByTheFirstSearch) {
    // Its application sent its events before anyone listened (or to a helper since replaced).
    really_focused = node("field");
    tracker.start();
    EXPECT_EQ(focused_name(t0), "field");
    EXPECT_EQ(focused_name(t0 + 1s), "field");
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(confirms, 1);
}

TEST_F(FocusTrackerTest, AGainWhoseEventWasDroppedIsFoundWhenTheLastElementDeniesTheFocus) {
    tracker.start();
    const auto old_field = node("old");
    really_focused = old_field;
    tracker.on_event(old_field, true);
    ASSERT_EQ(focused_name(t0), "old");
    // The new application's bridge dropped its gain; only an event of the old one arrives (a
    // state change of another of its elements).
    really_focused = node("new");
    tracker.on_event(node("old's neighbour"), false);
    EXPECT_EQ(focused_name(t0 + 100ms), "new");
    EXPECT_EQ(searches, 2);
}

TEST_F(FocusTrackerTest, AnUnfinishedSearchIsToldAgainASecondLaterAndThenFindsTheField) {
    tracker.start();
    // The field's application is too busy to answer the search, and its event was dropped.
    all_answer = false;
    really_focused = node("field");
    tracker.on_event(node("gone"), false);
    const int told = changes_told;
    EXPECT_EQ(focused_name(t0), "");
    ASSERT_EQ(wakes, std::vector{kFocusSearchAgainAfter});
    // Asked again before it is due: the answer stands, nothing is searched.
    EXPECT_EQ(focused_name(t0 + 500ms), "");
    EXPECT_EQ(searches, 2);
    // Woken a little early: nothing told yet, woken again for the rest.
    tracker.wake(t0 + 999ms);
    EXPECT_EQ(changes_told, told);
    ASSERT_EQ(wakes.size(), 2u);
    EXPECT_EQ(wakes.back(), 1ms);
    all_answer = true;
    tracker.wake(t0 + 1s);
    EXPECT_EQ(changes_told, told + 1);
    EXPECT_EQ(focused_name(t0 + 1s), "field");
    EXPECT_EQ(searches, 3);
    // Found: nothing more is due.
    tracker.wake(t0 + 5s);
    EXPECT_EQ(changes_told, told + 1);
    EXPECT_EQ(wakes.size(), 2u);
}

TEST_F(FocusTrackerTest, ACompleteSearchThatFoundNothingStandsUntilTheNextEvent) {
    tracker.start();
    EXPECT_EQ(focused_name(t0), "");
    EXPECT_EQ(focused_name(t0 + 10s), "");
    tracker.wake(t0 + 10s);
    EXPECT_EQ(searches, 2);
    EXPECT_EQ(changes_told, 0);
    EXPECT_TRUE(wakes.empty());
}

}  // namespace
}  // namespace velmora::platform::atspi
