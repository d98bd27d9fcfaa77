/*
 * Drives the rule that hides the help and settings windows when they lose the focus. A listener
 * installed once per window starts a 50 ms timer on a focus loss; when it ends, the handler looks
 * at the window again, hides it if it is still visible and unfocused, and sends its closed event.
 * Tests send window events to the fake shell and call run_timers() to end the delay, so no real
 * time passes. Results are read from visibility, emitted events, the journal and the log.
 */
#include "app/focus_loss.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "app_shell_fixture.h"

namespace velmora::app {
namespace {

using spdlog::level::err;
using spdlog::level::info;

// Lets one test body run for both windows, with the twin at hand to check that it is left alone.
struct Side {
    WindowNames names;
    const char* other;  // the twin window
};

const std::vector<Side> kSides = {{kHelpWindow, "settings"}, {kSettingsWindow, "help"}};

class FocusLossTest : public testing::AppShellTest {
  protected:
    // Joins each emitted event's name and compact JSON payload, so a closed event without data
    // reads "help-window-closed null". Events come in the order they were sent.
    std::vector<std::string> events() {
        std::vector<std::string> names;
        for (const auto& e : app.emitted()) {
            names.push_back(e.event + " " + json::compact(e.payload));
        }
        return names;
    }
};

TEST_F(FocusLossTest, InstallsOnceAndAnswersAlreadyActive) {
    for (const auto& side : kSides) {
        SCOPED_TRACE(side.names.label);
        const std::string title(side.names.title);
        EXPECT_EQ(setup_focus_listener(app, side.names).value(),
                  title + " window focus listener setup");
        // The second call still succeeds, only with another text, so callers may ask for the
        // listener again without treating it as an error.
        EXPECT_EQ(setup_focus_listener(app, side.names).value(),
                  title + " window focus listener already active");
        EXPECT_EQ(app.window_listener_count(std::string(side.names.label)), 1);
        EXPECT_TRUE(log.has(info, title + " window focus listener setup complete"));
        EXPECT_TRUE(log.has(info, title + " window focus listener already active, skipping setup"));

        // One focus loss starts exactly one delayed handler.
        app.clear_journal();
        app.send_window_event(std::string(side.names.label), shell::WindowEvent::Unfocused);
        // A second listener would have started its own timer and left two lines here.
        EXPECT_EQ(journal_of("timer"), std::vector<std::string>{"timer 50ms"});
    }
}

TEST_F(FocusLossTest, ConcurrentInstallationsRegisterOneListener) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The answers are dropped because any of the eight threads may be the one that installs.
        // Checking the flag and setting it must be one step, or two threads could both find it
        // clear and register.
        threads.emplace_back([this] { (void)setup_focus_listener(app, kHelpWindow); });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(app.window_listener_count("help"), 1);
}

TEST_F(FocusLossTest, MissingWindowLeavesTheFlagClearForALaterTry) {
    app.remove_window("help");
    // A flag left set by this failure would make the later call answer "already active" with no
    // listener on the window.
    const auto answer = setup_focus_listener(app, kHelpWindow);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Help window not found");
    EXPECT_TRUE(log.has(err, "Help window not found for focus listener setup"));
    EXPECT_FALSE(focus_listener_active(app, kHelpWindow));

    app.add_window("help", {386, 256});
    EXPECT_EQ(setup_focus_listener(app, kHelpWindow).value(), "Help window focus listener setup");
    EXPECT_EQ(app.window_listener_count("help"), 1);
}

TEST_F(FocusLossTest, DestroyedClearsTheFlag) {
    ASSERT_TRUE(setup_focus_listener(app, kSettingsWindow).has_value());
    app.send_window_event("settings", shell::WindowEvent::Destroyed);
    EXPECT_FALSE(focus_listener_active(app, kSettingsWindow));
    EXPECT_TRUE(log.has(info, "Settings window destroyed, reset focus listener flag"));
    app.remove_window("settings");
    // The missing window is reported because the flag was reset. An "already active" here would
    // mean the flag had outlived its window.
    EXPECT_EQ(setup_focus_listener(app, kSettingsWindow).error(), "Settings window not found");
}

TEST_F(FocusLossTest, AVisibleWindowIsHiddenAfterTheDelayAndItsEventSent) {
    for (const auto& side : kSides) {
        SCOPED_TRACE(side.names.label);
        const std::string label(side.names.label);
        const std::string title(side.names.title);
        ASSERT_TRUE(setup_focus_listener(app, side.names).has_value());
        ASSERT_TRUE(app.window(label)->show().has_value());
        ASSERT_TRUE(app.window(side.other)->show().has_value());
        app.clear_journal();

        // Neither gaining the focus nor a close request starts the delay; only the focus loss
        // further down does.
        app.send_window_event(label, shell::WindowEvent::Focused);
        EXPECT_EQ(app.pending_timers(), 0u);
        app.send_window_event(label, shell::WindowEvent::CloseRequested);
        EXPECT_EQ(app.pending_timers(), 0u);

        app.send_window_event(label, shell::WindowEvent::Unfocused);
        // Nothing happens in the listener itself: only the timer is started.
        EXPECT_TRUE(visible(label));
        // Ends the delay by hand, which separates what the listener does from what the timer's
        // handler does.
        app.run_timers();
        EXPECT_FALSE(visible(label));
        EXPECT_TRUE(visible(side.other));
        EXPECT_EQ(app.emitted().back().event, label + "-window-closed");
        EXPECT_TRUE(app.emitted().back().payload.is_null());
        EXPECT_TRUE(log.has(info, title + " window lost focus, hiding window"));
        EXPECT_TRUE(log.has(info, "Successfully emitted " + label + "-window-closed event"));
        // Undoes the test's own show, so the next round starts with both windows hidden. This
        // direct hide sends no closed event, as the full list after the loop confirms.
        ASSERT_TRUE(app.window(side.other)->hide().has_value());
    }
    // Clearing the journal each round leaves the emitted events alone, so the list covers both
    // rounds in the order of kSides.
    EXPECT_EQ(events(),
              (std::vector<std::string>{"help-window-closed null", "settings-window-closed null"}));
}

TEST_F(FocusLossTest, HiddenWithinTheDelaySendsNothing) {
    ASSERT_TRUE(setup_focus_listener(app, kHelpWindow).has_value());
    ASSERT_TRUE(app.window("help")->show().has_value());
    app.send_window_event("help", shell::WindowEvent::Unfocused);
    ASSERT_TRUE(app.window("help")->hide().has_value());  // its close button, within 50 ms
    // The hide just made by the test must not count as the handler's, so the journal is emptied
    // before the timer runs.
    app.clear_journal();
    app.run_timers();
    EXPECT_TRUE(journal_of("help.hide").empty());
    EXPECT_TRUE(app.emitted().empty());
    EXPECT_TRUE(log.has(info, "Help window already hidden, skipping focus loss handling"));
}

// What happens to the window between its focus loss and the end of the delay decides whether
// the timer may hide it: only a window still visible and still without the focus goes. The
// focus held by one of the window's own popups (a list, a menu) is the window's.
TEST_F(FocusLossTest, OnlyAWindowStillVisibleAndUnfocusedIsHiddenWhenTheDelayEnds) {
    using Step = std::function<void(const std::string& label)>;
    // The returned step copies the event, since it runs long after this helper has returned.
    const auto event = [this](shell::WindowEvent e) -> Step {
        return [this, e](const std::string& label) { app.send_window_event(label, e); };
    };
    const Step focus_in = event(shell::WindowEvent::Focused);
    const Step focus_out = event(shell::WindowEvent::Unfocused);
    const Step list_opens = event(shell::WindowEvent::PopupOpened);
    const Step list_closes = event(shell::WindowEvent::PopupClosed);
    const Step hide = [this](const std::string& label) {
        ASSERT_TRUE(app.window(label)->hide().has_value());
    };
    const Step show = [this](const std::string& label) {
        ASSERT_TRUE(app.window(label)->show().has_value());
    };
    // The display server has the focus in the window again; its event comes after the delay, as
    // on a loaded machine.
    const Step focus_back_told_late = [this](const std::string& label) {
        app.set_window_holds_focus(label, true);
    };
    // The two results are kept apart because a window may be hidden without the timer's doing. In
    // "focus loss of a hide" the step hides it, so it ends up invisible but no closed event is
    // due.
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool visible_after;
        bool closed_by_timer;
    };
    // All steps of a case happen before the timers run, so they fall within the delay. Opening and
    // closing a list with no focus coming back hides the window, which means that a closing popup
    // has to lead to the same delayed check as a plain focus loss.
    const std::vector<Case> cases = {
        {"another window takes the focus", {focus_in, focus_out}, false, true},
        {"the focus comes back within the delay", {focus_in, focus_out, focus_in}, true, false},
        {"closed and opened again within the delay",
         {focus_in, focus_out, hide, show},
         true,
         false},
        // The focus loss of a hide may be reported after the window is shown again.
        {"focus loss of a hide reported after opening again",
         {focus_in, hide, show, focus_out},
         true,
         false},
        {"focus loss of a hide", {focus_in, hide, focus_out}, false, false},
        {"a list of the window is open", {focus_in, list_opens}, true, false},
        {"a list opened and closed, the focus back",
         {focus_in, list_opens, list_closes, focus_in},
         true,
         false},
        {"the focus back before the list reports closing",
         {focus_in, list_opens, focus_in, list_closes},
         true,
         false},
        // A toolkit may report the focus loss first and the popup that took it just after.
        {"the list takes the focus within the delay",
         {focus_in, focus_out, list_opens},
         true,
         false},
        {"another program took the focus while the list was open",
         {focus_in, list_opens, list_closes},
         false,
         true},
        {"another window takes the focus after the list closed",
         {focus_in, list_opens, list_closes, focus_in, focus_out},
         false,
         true},
        {"a list closing after another window took the focus",
         {focus_in, list_opens, focus_out, list_closes},
         false,
         true},
        {"a list closed, the focus back but told only after the delay",
         {focus_in, list_opens, list_closes, focus_back_told_late},
         true,
         false},
        {"the focus told lost, the display server has it in the window",
         {focus_in, focus_out, focus_back_told_late},
         true,
         false},
    };
    for (const auto& side : kSides) {
        const std::string label(side.names.label);
        ASSERT_TRUE(setup_focus_listener(app, side.names).has_value());
        for (const auto& c : cases) {
            SCOPED_TRACE(label + ": " + c.name);
            // The late-focus cases leave this set to true, and the listener stays installed across
            // cases, so each case must start from a window without the focus.
            app.set_window_holds_focus(label, false);
            show(label);
            // Events pile up over the cases, so each one is measured against its own start. A case
            // closed by the timer adds exactly one event, even where both a focus loss and a
            // closing list were reported; the others add none.
            const auto events_before = app.emitted().size();
            for (const auto& step : c.steps) {
                step(label);
            }
            app.run_timers();
            EXPECT_EQ(visible(label), c.visible_after);
            EXPECT_EQ(app.emitted().size(), events_before + (c.closed_by_timer ? 1 : 0));
        }
    }
    // A timer that finds the window back in use leaves a log line, which tells this skip from a
    // timer that never ran.
    EXPECT_TRUE(
        log.has(info, "Settings window shown or focused again, skipping focus loss handling"));
}

// The overlay's gear with the settings window open after a pick from one of its lists, on a
// machine loaded enough that the focus coming back is told after the delay: a hide at the end of
// the delay made the gear's toggle find the window hidden and show it again.
TEST_F(FocusLossTest, TheGearClosesSettingsWhoseListClosedWithTheFocusToldLate) {
    ASSERT_TRUE(app.window("overlay")->show().has_value());
    ASSERT_TRUE(command("show_settings_window").has_value());
    ASSERT_TRUE(visible("settings"));
    // Set before the timers run, while the matching Focused event is sent only after them. In
    // between, the window's actual focus is the one sign that it must stay.
    app.set_window_holds_focus("settings", true);
    app.send_window_event("settings", shell::WindowEvent::Focused);
    app.send_window_event("settings", shell::WindowEvent::PopupOpened);
    app.send_window_event("settings", shell::WindowEvent::PopupClosed);
    app.run_timers();
    app.send_window_event("settings", shell::WindowEvent::Focused);
    EXPECT_TRUE(visible("settings"));
    EXPECT_TRUE(app.emitted().empty());

    // The same command showed the window at the start. It toggles by visibility, so the answer
    // "hidden" proves that the delay had not already closed it.
    const auto gear = command("show_settings_window");
    ASSERT_TRUE(gear.has_value()) << gear.error();
    EXPECT_EQ(*gear, json::Json("Settings window hidden"));
    EXPECT_FALSE(visible("settings"));
}

TEST_F(FocusLossTest, HandlerFailures) {
    ASSERT_TRUE(setup_focus_listener(app, kHelpWindow).has_value());
    ASSERT_TRUE(app.window("help")->show().has_value());

    // The hide fails: logged, and the closed event is still sent.
    app.fail("help.hide", "busy");
    // The handler is called directly, without an event or a timer. The log shows two layers of
    // text: the handler's own words, then the hide operation's "Failed to hide help window: busy".
    handle_focus_lost(app, kHelpWindow);
    EXPECT_TRUE(
        log.has(err, "Failed to hide help window on focus loss: Failed to hide help window: busy"));
    EXPECT_EQ(events(), std::vector<std::string>{"help-window-closed null"});

    // The event fails: logged by the operation and by the handler.
    app.fail("emit", "no page");
    // The hide failure is still in force, so the window is still visible and the handler gets as
    // far as sending the event again.
    handle_focus_lost(app, kHelpWindow);
    EXPECT_TRUE(log.has(err, "Failed to emit help-window-closed event: no page"));
    EXPECT_TRUE(log.has(err,
                        "Failed to emit help window closed event: Failed to emit help window "
                        "closed event: no page"));

    // The visibility question fails: nothing else happens.
    app.clear_failures();
    // Without an answer about visibility the handler stops, sending no hide, rather than assume
    // that the window is showing.
    app.fail("help.is_visible", "gone");
    app.clear_journal();
    handle_focus_lost(app, kHelpWindow);
    EXPECT_TRUE(log.has(err, "Failed to check help window visibility: gone"));
    EXPECT_TRUE(journal_of("help.hide").empty());

    // The window is gone: silently nothing.
    app.remove_window("help");
    // The earlier failures filled the log; it has to be empty for the check that a missing window
    // adds no line.
    log.clear();
    handle_focus_lost(app, kHelpWindow);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(FocusLossTest, AFailedTimerIsLoggedNotFatal) {
    ASSERT_TRUE(setup_focus_listener(app, kSettingsWindow).has_value());
    ASSERT_TRUE(app.window("settings")->show().has_value());
    app.fail("timer", "no main loop");
    // With no timer there is no later check, so the window stays open instead of being hidden at
    // once.
    app.send_window_event("settings", shell::WindowEvent::Unfocused);
    EXPECT_TRUE(
        log.has(err, "Failed to start the focus-loss timer of the settings window: no main loop"));
    EXPECT_TRUE(visible("settings"));
    // The next focus loss works again.
    app.clear_failures();
    // The failed start must leave nothing behind that makes this second loss look already handled.
    app.send_window_event("settings", shell::WindowEvent::Unfocused);
    app.run_timers();
    EXPECT_FALSE(visible("settings"));
}

TEST_F(FocusLossTest, ClosedEventOperation) {
    ASSERT_TRUE(app.window("help")->show().has_value());
    // The operation only announces the closing. The window stays visible, so hiding it is a
    // separate step of the handler.
    EXPECT_EQ(emit_window_closed(app, kHelpWindow).value(), "Help window closed event emitted");
    EXPECT_TRUE(visible("help"));
    EXPECT_TRUE(log.has(info, "Emitting help window closed event"));
    app.fail("emit", "boom");
    // The caller's error uses the spaced wording "settings window closed event", while the log
    // names the event itself, "settings-window-closed".
    EXPECT_EQ(emit_window_closed(app, kSettingsWindow).error(),
              "Failed to emit settings window closed event: boom");
    EXPECT_TRUE(log.has(err, "Failed to emit settings-window-closed event: boom"));
}

}  // namespace
}  // namespace velmora::app
