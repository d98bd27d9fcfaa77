/*
 * Tests the monitor that keeps the user's last editable field in a shared store, ready for text
 * insertion. Most tests change the focus or the active window in the fake automation, run single
 * passes on their own thread and then read the store. The last two start the real monitor thread
 * and pace it with a virtual clock that moves only when the test advances it. Captured log lines
 * serve as counters for what the store cannot show, such as how often a field was examined or an
 * outage reported.
 */
#include "text_insertion/focus_monitor.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "common/log_capture.h"
#include "fakes/fake_automation.h"

namespace velmora::text_insertion {
namespace {

using fakes::FakeAutomation;
using fakes::FakeElementState;
using fakes::make_field;

class FocusMonitorTest : public testing::Test {
  protected:
    // Copies the shared pointer out while the store grants access, so the element can be used
    // afterwards. The result is dereferenced unchecked, so this is for stores that are not
    // poisoned.
    std::shared_ptr<Element> stored() {
        return *store->with([](std::shared_ptr<Element>& held) { return held; });
    }
    // An empty string means that nothing is stored, so fields in these tests need non-empty ids.
    std::string stored_id() {
        auto element = stored();
        return element ? element->identity() : "";
    }
    // Run from the test's thread, outside the automation thread, as the monitor thread runs it.
    void pass() { ASSERT_TRUE(monitor.run_pass()); }
    // Runs after each fixture test, so every scenario also proves that calls to the service stay
    // on the automation thread.
    void TearDown() override {
        EXPECT_EQ(automation->calls_outside_apartment(), 0);
        // Every call of a pass on its own: an insertion never waits behind a whole pass.
        EXPECT_EQ(automation->most_calls_in_one_run(), 1);
    }

    logging::LogCapture logs;
    std::shared_ptr<FakeAutomation> automation = std::make_shared<FakeAutomation>();
    std::shared_ptr<FocusedElementStore> store = std::make_shared<FocusedElementStore>();
    VirtualClock clock;
    // Members are initialised in declaration order, so the monitor has to stay below the
    // automation, store and clock it is built from. Being last, it is also destroyed first.
    FocusMonitor monitor{automation, store, clock};
};

struct EditabilityCase {
    const char* label;
    // Changes a field that would be stored as it stands, as the first row with its empty setup
    // shows; each other row therefore tests just what it alters.
    std::function<void(FakeElementState&)> setup;
    bool stored;
};

TEST_F(FocusMonitorTest, StoresEnabledEditableReadableFieldsWhateverTheirRole) {
    // Static storage lets the lambdas below use it without capturing it.
    static constexpr int kCustomControlType = 50025;
    const AutomationError denied{"Access denied", 0x80070005};
    const std::vector<EditabilityCase> cases = {
        {"editable edit field", [](FakeElementState&) {}, true},
        {"disabled", [](FakeElementState& f) { f.enabled = false; }, false},
        {"enabled unreadable counts as enabled",
         [&](FakeElementState& f) { f.enabled = std::unexpected(denied); }, true},
        {"read-only", [](FakeElementState& f) { f.read_only = true; }, false},
        {"value unreadable", [&](FakeElementState& f) { f.value_error = denied; }, false},
        {"control type unreadable",
         [&](FakeElementState& f) { f.control_type = std::unexpected(denied); }, false},
        {"text pattern only", [](FakeElementState& f) { f.has_value_pattern = false; }, true},
        {"text pattern, its text unreadable",
         [&](FakeElementState& f) {
             // Without the value pattern, the text pattern is the only way to read the field. The
             // row above is accepted on that pattern alone; here its text fails too, so the field
             // is refused.
             f.has_value_pattern = false;
             f.text_error = denied;
         },
         false},
        {"not editable", [](FakeElementState& f) { f.editable = false; }, false},
        {"editable unreadable", [&](FakeElementState& f) { f.editable = std::unexpected(denied); },
         false},
        {"rich-text editor's section, text pattern only",
         [](FakeElementState& f) {
             // Neither the control type nor the class name rules a field out; being editable and
             // readable is enough.
             f.control_type = kCustomControlType;
             f.class_name = std::string("section");
             f.has_value_pattern = false;
         },
         true},
        {"word processor's paragraph",
         [](FakeElementState& f) {
             f.control_type = kCustomControlType;
             f.class_name = std::string("paragraph");
         },
         true},
        {"editable web document",
         [](FakeElementState& f) {
             f.control_type = kDocumentControlType;
             f.has_value_pattern = false;
         },
         true},
        {"paragraph of a page, not editable",
         [](FakeElementState& f) {
             // Shares the control type and the missing value pattern with the editor's section
             // above; being not editable is what turns the answer around.
             f.control_type = kCustomControlType;
             f.has_value_pattern = false;
             f.editable = false;
         },
         false},
        {"no patterns",
         [](FakeElementState& f) {
             // Still enabled and editable, but with no pattern left there is no way to read its
             // text.
             f.has_value_pattern = false;
             f.has_text_pattern = false;
         },
         false},
        {"button",
         [](FakeElementState& f) {
             f.control_type = 50000;
             f.editable = false;
         },
         false},
    };
    // Numbers the ids so that no two cases share one. The increment sits in the candidate's line,
    // so both fields of a case get the same number.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto previous = make_field("previous-" + std::to_string(index));
        auto candidate = make_field("candidate-" + std::to_string(index++), "abc");
        c.setup(*candidate);
        // Storing a known field first makes a refusal visible: the store must still hold this one.
        // Starting from an empty store would not show whether a refused candidate wrongly clears
        // it.
        automation->focus(previous);
        pass();
        ASSERT_EQ(stored_id(), previous->id);
        automation->focus(candidate);
        pass();
        EXPECT_EQ(stored_id(), c.stored ? candidate->id : previous->id);
        // Looking never changes the other application's text, caret or selection.
        EXPECT_EQ(candidate->value, "abc");
        EXPECT_EQ(candidate->caret_sets, 0);
        EXPECT_FALSE(candidate->selection);
    }
}

TEST_F(FocusMonitorTest, SecondFieldOfTheSameWindowWithTheSameRectangleIsPickedUp) {
    auto first = make_field("first");
    auto second = make_field("second");
    // With window and rectangle equal, only the element's identity tells the fields apart. A
    // monitor that compared positions would keep "first".
    second->rect = first->rect;
    automation->focus(first);
    pass();
    EXPECT_EQ(stored_id(), "first");
    automation->focus(second);
    pass();
    EXPECT_EQ(stored_id(), "second");
    EXPECT_TRUE(
        logs.has(spdlog::level::info, "🔍 [UIA] ✅ Focused element stored for text insertion"));
    // These numbers are the rectangle make_field gives by default.
    EXPECT_TRUE(logs.has(spdlog::level::info, "🔍 [UIA] Field position: x=10, y=20, w=200, h=30"));
}

TEST_F(FocusMonitorTest, FocusElsewhereKeepsTheLastEditableField) {
    auto field = make_field("field");
    auto button = make_field("button");
    button->control_type = 50000;
    button->editable = false;
    button->editable = false;
    automation->focus(field);
    pass();
    automation->focus(button);
    pass();
    // Within one window, neither a button nor a missing focus clears the store. Moving to another
    // window does, as the window test further down shows.
    automation->focus_nothing({"No element has the focus", kErrorFail});
    pass();
    EXPECT_EQ(stored_id(), "field");
    // Name and class are make_field's defaults, since the button changes only its type and
    // editability.
    EXPECT_TRUE(logs.has(spdlog::level::debug,
                         "🔍 [UIA] Non-edit control: 50000 (Name: 'Field', Class: 'GtkEntry')"));
    EXPECT_TRUE(
        logs.has(spdlog::level::debug,
                 "🔍 [UIA] No focused element found: No element has the focus (0x80004005)"));
}

TEST_F(FocusMonitorTest, SameElementIsExaminedOnceUntilTheFocusMoves) {
    auto field = make_field("field");
    automation->focus(field);
    pass();
    pass();
    pass();
    // Examinations are counted by the log line each one writes; the comparison adds 1 for a match
    // and 0 otherwise. Three passes over an unmoved focus must give one.
    int examined = 0;
    for (const auto& line : logs.lines()) {
        examined += line.message == "🔍 [UIA] Window focus changed, checking for text fields...";
    }
    EXPECT_EQ(examined, 1);
}

TEST_F(FocusMonitorTest, AFieldWhoseReferenceWentStaleIsStoredAnew) {
    auto field = make_field("field");
    automation->focus(field);
    pass();
    // The service is reconnected (its helper started again) while the focus stays put.
    automation->lose_elements();
    // Confirms that the loss took effect; otherwise the checks below would hold without any
    // renewal.
    ASSERT_TRUE(stored()->is_stale());
    pass();
    ASSERT_EQ(stored_id(), "field");
    // The identity is "field" before and after, so comparing identities alone would leave the dead
    // reference in place. The monitor has to look at staleness as well.
    EXPECT_FALSE(stored()->is_stale());
    // And only once: the fresh reference is the one examined last.
    pass();
    int examined = 0;
    for (const auto& line : logs.lines()) {
        examined += line.message == "🔍 [UIA] Window focus changed, checking for text fields...";
    }
    // One examination for the first storing and one for the renewal; the last pass adds none.
    EXPECT_EQ(examined, 2);
}

TEST_F(FocusMonitorTest, PassesAskTheServiceOnlyAfterItToldOfAChange) {
    automation->focus(make_field("first"));
    pass();
    // Taken after the first pass, so it includes the work of storing "first". Ten passes without a
    // reported change must leave it as it is, which means that idle polling never enters the
    // apartment.
    const int runs = automation->apartment_runs();
    for (int i = 0; i < 10; ++i) {
        pass();
    }
    EXPECT_EQ(automation->apartment_runs(), runs);
    automation->focus(make_field("second"));
    pass();
    EXPECT_EQ(stored_id(), "second");
    // Only growth is required, because the number of runs a pass needs is not fixed here.
    EXPECT_GT(automation->apartment_runs(), runs);
}

TEST_F(FocusMonitorTest, AChangeToldWhileAPassAsksIsTakenUpByTheNextPass) {
    auto first = make_field("first");
    auto second = make_field("second");
    automation->focus(first);
    // The focus moves on right after the service answered with the first field.
    automation->after_next_focus_answer([&] { automation->focus(second); });
    pass();
    EXPECT_EQ(stored_id(), "first");
    pass();
    EXPECT_EQ(stored_id(), "second");
}

// The stored field belongs to the window the user was in last: each step is the user going to
// another window, which tells only of its activation (GTK 4's text view sends no focus event).
TEST_F(FocusMonitorTest, TheStoredFieldFollowsTheWindowTheUserIsIn) {
    auto entry = make_field("entry", "Pacijent");
    entry->window = "gtk3";
    auto view = make_field("view", "Karton:");
    view->window = "editor";
    view->multi_line = true;
    auto button = make_field("button");
    button->window = "dialog";
    button->control_type = 50000;
    button->editable = false;
    struct Step {
        const char* label;
        // No value stands for an active window that cannot be identified; the store is then
        // expected to be empty.
        std::optional<std::string> window;
        std::shared_ptr<FakeElementState> focused;
        std::string stored;
    };
    // The steps build on each other, so their order matters: each starts with the store the
    // previous one left. Returning to "gtk3" proves that the entry replaces the view again, and
    // the two steps expecting an empty string prove that the old field is dropped rather than
    // kept. In the last step the entry claims the focus while its window is not the active one, so
    // the view stored one step earlier must remain.
    const std::vector<Step> steps = {
        {"the entry's window", "gtk3", entry, "entry"},
        {"the editor's window, its text view focused", "editor", view, "view"},
        {"back to the entry's window", "gtk3", entry, "entry"},
        {"a program that cannot be read", std::nullopt, nullptr, ""},
        {"back to the editor", "editor", view, "view"},
        {"a window without a field", "dialog", button, ""},
        {"the editor again", "editor", view, "view"},
        // A late focus event of the field left behind (or of one of this program's own windows):
        // not where the note goes.
        {"the editor's window, the field left behind still claiming the focus", "editor", entry,
         "view"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        // Sets the active window and the focused element together, so the pass sees both halves of
        // the step at once.
        automation->activate_window(step.window, step.focused);
        pass();
        EXPECT_EQ(stored_id(), step.stored);
    }
    // Looking never changed the fields.
    EXPECT_EQ(entry->value, "Pacijent");
    EXPECT_EQ(view->value, "Karton:");
    EXPECT_TRUE(logs.has(spdlog::level::info,
                         "🔍 [UIA] Stored field forgotten: the active window has no text field"));
}

TEST_F(FocusMonitorTest, AnActiveWindowThatCannotBeToldIsAskedAgainByTheNextPass) {
    auto entry = make_field("entry");
    // While the active window is unknown, the monitor cannot tell whether the field belongs to it,
    // so the first pass stores nothing.
    automation->fail_window({"The accessibility helper is not running", kErrorFail});
    automation->focus(entry);
    pass();
    EXPECT_EQ(stored_id(), "");
    // Neither the focus nor the window changes before the next pass. It can store the entry only
    // if the failed pass left the change marked as still to be handled.
    automation->fail_window_no_more();
    pass();
    EXPECT_EQ(stored_id(), "entry");
}

TEST_F(FocusMonitorTest, PoisonedStoreIsReportedAndTheLoopGoesOn) {
    // The pass must still report success, which pass() asserts, because the storing error is
    // logged and does not end the loop.
    store->poison();
    automation->focus(make_field("field"));
    pass();
    EXPECT_TRUE(logs.has(spdlog::level::err, "🔍 [UIA] ❌ Failed to store focused element"));
}

TEST(FocusMonitorThreadTest, StartedManyTimesRunsOneThreadThatPollsEvery100ms) {
    logging::LogCapture logs;
    auto automation = std::make_shared<FakeAutomation>();
    auto store = std::make_shared<FocusedElementStore>();
    // Without automatic advance, a sleeping monitor stays asleep until the test moves the clock,
    // so the test decides when the next pass runs.
    VirtualClock clock(/*auto_advance=*/false);
    auto first = make_field("first");
    automation->focus(first);
    {
        // The inner scope destroys the monitor before the logs are counted, so the line about the
        // thread's end is already there.
        FocusMonitor monitor(automation, store, clock);
        std::vector<std::jthread> starters;
        for (int i = 0; i < 4; ++i) {
            starters.emplace_back([&] { monitor.start(); });
        }
        // Destroying the jthreads joins them, so the four competing start calls have returned
        // before the fifth one is made.
        starters.clear();
        monitor.start();
        // Once the monitor sleeps, its first pass is over. The new focus then falls into the pause
        // and is picked up by the pass that follows the clock step.
        while (clock.sleepers() == 0) {
            std::this_thread::yield();
        }
        auto second = make_field("second");
        automation->focus(second);
        clock.advance(std::chrono::milliseconds(100));
        // The pass runs on the monitor's thread, so the test has to watch the store. The clock was
        // moved once by 100 ms, and that single step must be enough.
        while (true) {
            auto held = *store->with([](std::shared_ptr<Element>& e) { return e; });
            if (held && held->identity() == "second") {
                break;
            }
            std::this_thread::yield();
        }
    }
    int spawned = 0;
    for (const auto& line : logs.lines()) {
        spawned += line.message == "🔍 [UIA] Monitor thread spawned successfully";
    }
    EXPECT_EQ(spawned, 1);
    for (auto sleep : clock.sleeps()) {
        EXPECT_EQ(sleep, std::chrono::milliseconds(100));
    }
    EXPECT_EQ(automation->calls_outside_apartment(), 0);
    EXPECT_EQ(automation->most_calls_in_one_run(), 1);
    EXPECT_TRUE(logs.has(spdlog::level::info, "🔍 [UIA] Monitor thread ended normally"));
}

TEST(FocusMonitorThreadTest, MonitoringGoesOnWhenTheServiceIsBackAfterEachOutage) {
    logging::LogCapture logs;
    auto automation = std::make_shared<FakeAutomation>();
    auto store = std::make_shared<FocusedElementStore>();
    VirtualClock clock(/*auto_advance=*/false);
    // Does the work of the fixture's helper, as this test builds its own objects.
    const auto stored_id = [&] {
        auto held = *store->with([](std::shared_ptr<Element>& e) { return e; });
        return held ? held->identity() : "";
    };
    // Lets the monitor's passes run, 100 ms of virtual time apiece, until `done`.
    const auto run_until = [&](const std::function<bool()>& done) {
        // The limit is in real time, because virtual time moves only through this loop. A monitor
        // that stops sleeping therefore ends in a failed assertion after ten seconds and not in a
        // hang.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            // The clock moves only while someone sleeps on it, so each step releases a waiting
            // pass and no virtual time goes by unused.
            if (clock.sleepers() > 0) {
                clock.advance(std::chrono::milliseconds(100));
            }
            std::this_thread::yield();
        }
        // Asked once more, so a condition met right at the deadline still counts.
        return done();
    };
    const AutomationError down{"The accessibility helper is not running", kErrorFail};
    automation->fail_apartment(down);
    automation->focus(make_field("first"));
    {
        FocusMonitor monitor(automation, store, clock);
        monitor.start();
        // Out of reach from the start: passes keep failing at their pace.
        ASSERT_TRUE(run_until([&] { return clock.sleeps().size() >= 5; }));
        // "first" got the focus during the outage and is not focused again, so its change has to
        // survive all the failed passes.
        automation->reach_apartment_again();
        ASSERT_TRUE(run_until([&] { return stored_id() == "first"; }));

        for (const char* next : {"second", "third"}) {
            SCOPED_TRACE(next);
            automation->fail_apartment(down);
            // The clock's list of sleeps keeps growing, so the five further passes are counted
            // from here. Several failures per outage are needed to show that it is logged once.
            const auto passes = clock.sleeps().size();
            ASSERT_TRUE(run_until([&] { return clock.sleeps().size() >= passes + 5; }));
            automation->focus(make_field(next));
            automation->reach_apartment_again();
            ASSERT_TRUE(run_until([&] { return stored_id() == next; }));
        }
    }
    // Three outages are expected, one from the start and one before each of "second" and "third",
    // and each must give exactly one error and one resumption.
    int errors = 0;
    int resumed = 0;
    for (const auto& line : logs.lines()) {
        errors += line.message ==
                  "🔍 [UIA] Monitor error: The accessibility helper is not running (0x80004005)";
        resumed += line.message == "🔍 [UIA] Automation reachable again, monitoring resumed";
    }
    // Each outage once, however many passes failed in it.
    EXPECT_EQ(errors, 3);
    EXPECT_EQ(resumed, 3);
    EXPECT_TRUE(logs.has(spdlog::level::info, "🔍 [UIA] Monitor thread ended normally"));
}

}  // namespace
}  // namespace velmora::text_insertion
