/*
 * Follows a toggle of the overlay from its four entry points through to its effects. A click or
 * command settles the new flag, sets the check mark, emits overlay-toggle and then either hides
 * the window at once or queues a placement task that shows it. Because showing is deferred, the
 * tests call run_tasks before expecting a visible window, and several of them place a second click
 * before or inside that task. Others cover missing state, failing shell calls, a poisoned flag and
 * the remaining tray events and menu items.
 */
#include "app/overlay_toggle.h"

#include <gtest/gtest.h>

#include "app/overlay_positioning.h"
#include "app_shell_fixture.h"

namespace velmora::app {
namespace {

using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;

using Kind = shell::TrayIconEvent::Kind;
using shell::MouseButton;
using shell::MouseButtonState;

// MenuToggle and ContextShowMicrophone are different menu ids with the same effect; both report
// themselves as "menu" in the log.
enum class Entry { LeftClick, MenuToggle, ContextShowMicrophone, Command };

class OverlayToggleTest : public testing::AppShellTest {
  protected:
    // Fires the entry point; answers the command's answer (empty for the handlers).
    std::optional<shell::CommandResult> fire(Entry entry) {
        switch (entry) {
            case Entry::LeftClick:
                app.send_tray_icon_event({Kind::Click, MouseButton::Left, MouseButtonState::Up});
                return std::nullopt;
            case Entry::MenuToggle:
                app.click_menu_item("toggle_overlay");
                return std::nullopt;
            case Entry::ContextShowMicrophone:
                app.click_menu_item("context_show_microphone");
                return std::nullopt;
            // Only the command has an answer to hand back, so it leaves the switch while the
            // handlers return empty.
            case Entry::Command:
                break;
        }
        return command("toggle_overlay_from_menu");
    }

    // Keeps the order of emission, so a test can compare a whole series of clicks, such as on then
    // off, with {"true", "false"}.
    std::vector<std::string> toggle_events() {
        std::vector<std::string> values;
        for (const auto& e : app.emitted()) {
            if (e.event == "overlay-toggle")
                values.push_back(json::compact(e.payload));
        }
        return values;
    }
};

// first_line is logged on arrival whatever the outcome, hidden_line only when the click hides a
// window that exists, and shown_via ends the line logged once the queued show has run.
struct ToggleCase {
    Entry entry;
    const char* first_line;
    const char* hidden_line;
    const char* shown_via;
};

const std::vector<ToggleCase> kEntries = {
    {Entry::LeftClick, "System tray left clicked", "Overlay hidden via tray left click",
     "tray left click"},
    {Entry::MenuToggle, "System tray menu item clicked: toggle_overlay", "Overlay hidden via menu",
     "menu"},
    {Entry::ContextShowMicrophone, "System tray menu item clicked: context_show_microphone",
     "Overlay hidden via menu", "menu"},
    {Entry::Command, "Toggle overlay from context menu requested",
     "Overlay hidden via context menu", "context menu"},
};

// Entry point x old flag x overlay present -> flag, check mark, hide or show, event, answer.
TEST_F(OverlayToggleTest, ToggleTable) {
    // Runs 4 entries x 2 flags x 2 overlay states = 16 combinations on one shell, so each pass has
    // to rebuild the window, flag, mark, journal and log it depends on.
    for (const auto& c : kEntries) {
        for (const bool old_flag : {true, false}) {
            for (const bool overlay_present : {true, false}) {
                SCOPED_TRACE(::testing::Message() << c.first_line << " old=" << old_flag
                                                  << " overlay=" << overlay_present);
                fakes::FakeShell& s = app;
                // Removing the window first gives each pass a new one at (10, 10), so a later
                // position of (862, 904) proves that the placement moved it.
                s.remove_window("overlay");
                if (overlay_present) {
                    // As the user sees it: shown when on, hidden when off.
                    s.add_window("overlay", {196, 106}, {10, 10}, old_flag);
                }
                overlay_state->set_auto_show_enabled(old_flag);
                ASSERT_TRUE(check_item->set_checked(old_flag).has_value());
                // The journal checks below compare complete lists. An entry left by the previous
                // pass or by this setup would make them fail.
                s.clear_journal();
                log.clear();

                const auto answer = fire(c.entry);
                const bool now = !old_flag;
                EXPECT_EQ(overlay_state->get_auto_show_enabled(), now);
                EXPECT_EQ(checked(), now);
                // Exactly one change of the mark is expected. With old_flag true the single entry
                // is "menu.toggle_overlay.set_checked false".
                EXPECT_EQ(journal_of("menu."),
                          std::vector<std::string>{std::string("menu.toggle_overlay.set_checked ") +
                                                   (now ? "true" : "false")});
                EXPECT_EQ(journal_of("emit"),
                          std::vector<std::string>{std::string("emit overlay-toggle ") +
                                                   (now ? "true" : "false")});
                EXPECT_TRUE(log.has(info, c.first_line));
                EXPECT_TRUE(log.has(info, std::string("Emitted overlay-toggle event: ") +
                                              (now ? "true" : "false")));
                if (c.entry == Entry::Command) {
                    ASSERT_TRUE(answer.has_value());
                    ASSERT_TRUE(answer->has_value());
                    // The first dereference opens the optional from fire, the second the command's
                    // own result.
                    EXPECT_EQ(**answer, json::Json(std::string("Overlay toggled to: ") +
                                                   (now ? "true" : "false")));
                }
                // Without a window the flag, mark, event and answer have still changed, as checked
                // above, but there is nothing to hide and no show may be queued.
                if (!overlay_present) {
                    EXPECT_TRUE(queued.empty());
                    EXPECT_FALSE(log.has(info, c.hidden_line));
                    continue;
                }
                // Turning off takes effect within the click itself, so the window is already
                // hidden and no task is left behind.
                if (old_flag) {
                    EXPECT_FALSE(visible("overlay"));
                    EXPECT_TRUE(log.has(info, c.hidden_line));
                    EXPECT_TRUE(queued.empty());
                } else {
                    // Turning on is deferred: the event goes out before the show.
                    EXPECT_FALSE(visible("overlay"));
                    // One click queues one task. Running it also empties the queue, which the
                    // passes that expect no task rely on.
                    EXPECT_EQ(queued.size(), 1u);
                    run_tasks();
                    EXPECT_TRUE(visible("overlay"));
                    EXPECT_EQ(position("overlay"), (shell::Position{862, 904}));
                    EXPECT_TRUE(log.has(
                        info, std::string("✅ Successfully positioned and showed overlay via ") +
                                  c.shown_via));
                }
            }
        }
    }
}

TEST_F(OverlayToggleTest, MissingOverlayStateChangesNothing) {
    // This shell has no OverlayState registered, unlike the fixture's app, so every handler has to
    // stop at its lookup.
    fakes::FakeShell bare;
    bool exists = false;
    shell::TrayIconSpec shape;
    shape.id = "main";
    shape.menu = {{"toggle_overlay", "Prikaži Mikrofon", shell::MenuItemKind::Check, true, true}};
    // The fixture's handlers act on app; this one passes the events of bare to the handler
    // together with bare itself.
    shape.on_icon_event = [&](const shell::TrayIconEvent& e) { on_tray_icon_event(bare, e); };
    ASSERT_TRUE(bare.create_tray_icon(std::move(shape)).has_value());
    // Drops whatever creating the icon recorded, so that the final journal check judges only the
    // handlers.
    bare.clear_journal();

    bare.send_tray_icon_event({Kind::Click, MouseButton::Left, MouseButtonState::Up});
    EXPECT_TRUE(log.has(err, "Could not access overlay state in tray left click handler"));
    on_tray_menu_event(bare, "toggle_overlay");
    EXPECT_TRUE(log.has(err, "Could not access overlay state in tray menu handler"));
    bare.send_tray_icon_event({Kind::DoubleClick, MouseButton::Left, MouseButtonState::Up});
    EXPECT_TRUE(log.has(err, "Could not access overlay state in tray double click handler"));
    // The callers share toggle_overlay, but the text logged depends on the entry. The returned
    // error is shorter than the log line and does not name the handler.
    const auto answer = toggle_overlay(bare, ToggleEntry::ContextMenu);
    EXPECT_EQ(answer.error(), "Could not access overlay state");
    EXPECT_TRUE(log.has(err, "Could not access overlay state in toggle_overlay_from_menu handler"));
    // No mark, event or window operation may happen before the state is found. The streamed
    // front() is evaluated only when the check fails, so an empty journal is never read.
    EXPECT_TRUE(bare.journal().empty()) << bare.journal().front();
    exists = bare.window("overlay") != nullptr;
    EXPECT_TRUE(exists);
}

TEST_F(OverlayToggleTest, QuickOnThenOffEndsHiddenWithTheMarkOff) {
    overlay_state->set_auto_show_enabled(false);
    ASSERT_TRUE(check_item->set_checked(false).has_value());
    // The window stays hidden until run_tasks, yet the second click has to turn the overlay off: a
    // show that is still queued already counts as on.
    fire(Entry::LeftClick);  // on: the show is queued
    fire(Entry::LeftClick);  // off, before the show ran
    run_tasks();
    // The queued task looks at the flag when it runs, finds it off and leaves without showing.
    // Deciding at queue time would bring the overlay back after the user had turned it off.
    EXPECT_TRUE(journal_of("overlay.show").empty());  // not even shown for a moment
    EXPECT_FALSE(visible("overlay"));
    EXPECT_FALSE(checked());
    EXPECT_FALSE(overlay_state->get_auto_show_enabled());
    EXPECT_EQ(toggle_events(), (std::vector<std::string>{"true", "false"}));
}

// A window that lets the test act between two of the placement's steps, as the main thread's
// turn-off could while the placement task waits for the shell.
class InterleavedWindow final : public shell::Window {
  public:
    InterleavedWindow(std::shared_ptr<shell::Window> inner, std::function<void()> after_move)
        : inner_(std::move(inner)), after_move_(std::move(after_move)) {}
    const std::string& label() const override { return inner_->label(); }
    shell::Result<shell::Position> outer_position() override { return inner_->outer_position(); }
    shell::Result<shell::Size> outer_size() override { return inner_->outer_size(); }
    // The real move comes first, so the hook sees the window at its new place but not yet shown.
    // The hook is emptied before it is called and therefore runs at most once per window object,
    // even if it causes another move.
    shell::Result<void> set_position(shell::Position p) override {
        auto moved = inner_->set_position(p);
        if (after_move_)
            std::exchange(after_move_, nullptr)();
        return moved;
    }
    shell::Result<void> set_size(shell::Size s) override { return inner_->set_size(s); }
    shell::Result<void> show() override { return inner_->show(); }
    shell::Result<void> hide() override { return inner_->hide(); }
    shell::Result<bool> is_visible() override { return inner_->is_visible(); }
    shell::Result<void> set_focus() override { return inner_->set_focus(); }
    shell::Result<bool> holds_focus() override { return inner_->holds_focus(); }
    shell::Result<std::optional<shell::Monitor>> primary_monitor() override {
        return inner_->primary_monitor();
    }
    shell::ListenerId on_event(shell::WindowListener l) override { return inner_->on_event(l); }
    void remove_listener(shell::ListenerId id) override { inner_->remove_listener(id); }

  private:
    std::shared_ptr<shell::Window> inner_;
    // Empty once it has run, and empty from the start for handles fetched while no hook was armed.
    std::function<void()> after_move_;
};

// Forwards to a FakeShell and wraps only the overlay's window. The registry behind state() is not
// forwarded, so a test has to register the objects it needs on this shell as well.
class InterleavedShell final : public shell::Shell {
  public:
    explicit InterleavedShell(fakes::FakeShell& inner) : inner_(inner) {}
    // Armed by a test and handed to the next overlay lookup, whoever makes it. It fires only if
    // that same handle is then used to move the window.
    std::function<void()> after_overlay_move;
    std::shared_ptr<shell::Window> window(std::string_view label) override {
        auto found = inner_.window(label);
        if (label != "overlay" || !found)
            return found;
        // Taking the hook out here means that lookups made by the hook itself, such as the one for
        // the off click, get a plain forwarding window and cannot start it again.
        return std::make_shared<InterleavedWindow>(found,
                                                   std::exchange(after_overlay_move, nullptr));
    }
    shell::Result<void> emit(std::string_view e, const json::Json& p) override {
        return inner_.emit(e, p);
    }
    shell::Result<std::shared_ptr<shell::TrayIcon>> create_tray_icon(
        shell::TrayIconSpec s) override {
        return inner_.create_tray_icon(std::move(s));
    }
    void on_menu_event(std::function<void(const std::string&)> h) override {
        inner_.on_menu_event(h);
    }
    void on_close_requested(std::function<void(const std::string&)> h) override {
        inner_.on_close_requested(h);
    }
    shell::Result<void> start_timer(std::chrono::milliseconds d, std::function<void()> f) override {
        return inner_.start_timer(d, std::move(f));
    }
    shell::Result<void> write_clipboard_text(std::string_view t) override {
        return inner_.write_clipboard_text(t);
    }
    void exit(int code) override { inner_.exit(code); }
    shell::Result<std::filesystem::path> app_data_dir() override { return inner_.app_data_dir(); }
    std::string package_version() const override { return inner_.package_version(); }

  private:
    // Not owned: the wrapped shell has to outlive this one.
    fakes::FakeShell& inner_;
};

TEST_F(OverlayToggleTest, TurnOffWhileTheShowIsUnderWayStillEndsHidden) {
    InterleavedShell shell(app);
    // Registers the very objects the fixture uses, so that both shells share one flag, one check
    // mark and one task queue, and visible(), checked() and run_tasks() see what happens through
    // the wrapper.
    shell.state().manage(overlay_state);
    shell.state().manage(app.state().get<ToggleOverlayMenuItem>());
    shell.state().manage(app.state().get<BackgroundTasks>());
    overlay_state->set_auto_show_enabled(false);
    // The hook is armed only after this call, because turning on looks for the overlay too and
    // would use it up.
    ASSERT_TRUE(toggle_overlay(shell, ToggleEntry::TrayLeftClick).value());  // on, task queued
    // The off click lands after the task's first check, between its move and its show.
    shell.after_overlay_move = [&] {
        // toggle_overlay answers the new flag, so false means the overlay was turned off. A
        // failing ASSERT leaves only this lambda, not the test.
        ASSERT_FALSE(toggle_overlay(shell, ToggleEntry::TrayLeftClick).value());
    };
    run_tasks();
    // The off click hides the window, but the task then goes on to its show. Only a second look at
    // the flag after showing can undo that, and the log line below comes from that branch.
    EXPECT_FALSE(visible("overlay"));
    EXPECT_FALSE(checked());
    EXPECT_TRUE(log.has(info,
                        "Overlay was turned off while it was being shown via tray left click; "
                        "hidden again"));
}

TEST_F(OverlayToggleTest, AfterTheOverlaysOwnHideButtonTheNextClickShowsIt) {
    ASSERT_TRUE(position_window_at_bottom(app).has_value());  // start-up placement
    // Hides the window directly, without toggle_overlay, so no event goes out and the check mark
    // is not touched.
    ASSERT_TRUE(app.window("overlay")->hide().has_value());   // the page's own hide button
    // One click must be enough to bring the overlay back. The first event is therefore "true",
    // although the overlay was never turned off through the tray.
    fire(Entry::LeftClick);
    run_tasks();
    EXPECT_TRUE(visible("overlay"));
    EXPECT_TRUE(overlay_state->get_auto_show_enabled());
    EXPECT_TRUE(checked());
    // Flag and window agree again: the next click hides.
    fire(Entry::LeftClick);
    EXPECT_FALSE(visible("overlay"));
    EXPECT_FALSE(checked());
    EXPECT_EQ(toggle_events(), (std::vector<std::string>{"true", "false"}));
}

// Unlike a single click, a double click does not flip anything: it ends with the overlay on from
// either old value, and emits "true" even if it was on already.
TEST_F(OverlayToggleTest, DoubleClickTurnsOnAndBringsTheOverlayHome) {
    for (const bool old_flag : {true, false}) {
        SCOPED_TRACE(old_flag);
        overlay_state->set_auto_show_enabled(old_flag);
        ASSERT_TRUE(check_item->set_checked(old_flag).has_value());
        ASSERT_TRUE(app.window("overlay")->set_position({5, 5}).has_value());  // dragged away
        app.send_tray_icon_event({Kind::DoubleClick, MouseButton::Left, MouseButtonState::Up});
        EXPECT_TRUE(overlay_state->get_auto_show_enabled());
        EXPECT_TRUE(checked());
        // Events add up over both passes, so only the latest one belongs to this double click.
        EXPECT_EQ(toggle_events().back(), "true");
        run_tasks();
        EXPECT_TRUE(visible("overlay"));
        EXPECT_EQ(position("overlay"), (shell::Position{862, 904}));
        EXPECT_TRUE(log.has(info, "System tray double clicked"));
        EXPECT_TRUE(
            log.has(info, "✅ Successfully positioned and showed overlay via tray double click"));
    }
}

// Pressing and releasing a button are separate events. Only the left button's release toggles, so
// a single click does not act twice. The other events are written to the log and leave the journal
// and the flag as they were.
TEST_F(OverlayToggleTest, OtherIconEventsOnlyLog) {
    const std::vector<std::pair<shell::TrayIconEvent, std::string>> cases = {
        {{Kind::Click, MouseButton::Left, MouseButtonState::Down},
         "Other tray icon event: Click { button: Left, button_state: Down }"},
        {{Kind::Click, MouseButton::Right, MouseButtonState::Up},
         "Other tray icon event: Click { button: Right, button_state: Up }"},
        {{Kind::Click, MouseButton::Middle, MouseButtonState::Up},
         "Other tray icon event: Click { button: Middle, button_state: Up }"},
        {{Kind::DoubleClick, MouseButton::Right, MouseButtonState::Up},
         "Other tray icon event: DoubleClick { button: Right }"},
        {{Kind::Enter}, "Other tray icon event: Enter"},
        {{Kind::Move}, "Other tray icon event: Move"},
        {{Kind::Leave}, "Other tray icon event: Leave"},
    };
    for (const auto& [event, line] : cases) {
        app.send_tray_icon_event(event);
        EXPECT_TRUE(log.has(info, line)) << line;
    }
    EXPECT_TRUE(app.journal().empty());
    EXPECT_TRUE(overlay_state->get_auto_show_enabled());
}

TEST_F(OverlayToggleTest, MenuItems) {
    // Menu ids are compared exactly: a capital T is enough to make the id unknown, which gives a
    // warning and no action.
    app.click_menu_item("Toggle_overlay");
    app.click_menu_item("bogus");
    EXPECT_TRUE(log.has(warn, "Unknown menu item clicked: Toggle_overlay"));
    EXPECT_TRUE(log.has(warn, "Unknown menu item clicked: bogus"));
    EXPECT_TRUE(app.journal().empty());

    // "Podešavanja" and "O Nama" open their windows next to the overlay.
    ASSERT_TRUE(app.window("overlay")->set_position({862, 904}).has_value());
    // Both requests are logged during the click, while the windows are checked after run_tasks.
    // The item "about" opens the window labelled "help".
    app.click_menu_item("settings");
    app.click_menu_item("about");
    EXPECT_TRUE(log.has(info, "Settings requested via system tray menu"));
    EXPECT_TRUE(log.has(info, "About requested via system tray menu"));
    run_tasks();
    EXPECT_TRUE(visible("settings"));
    EXPECT_EQ(position("settings"), (shell::Position{667, 98}));
    EXPECT_TRUE(visible("help"));
    EXPECT_EQ(position("help"), (shell::Position{767, 636}));
    // Choosing it again keeps the settings window open rather than toggling it away.
    app.click_menu_item("settings");
    run_tasks();
    EXPECT_TRUE(visible("settings"));

    app.click_menu_item("quit");
    EXPECT_TRUE(log.has(info, "Quit requested via system tray menu"));
    // Quitting passes exit code 0 to the shell; the fake records it instead of ending the test
    // process.
    EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(OverlayToggleTest, CheckMarkAndEventFailuresDoNotStopTheToggle) {
    // The overlay has to be visible first. A click on one that was hidden without the toggle would
    // turn it on instead of off.
    ASSERT_TRUE(app.window("overlay")->show().has_value());
    // The operation name includes its argument, so only unticking fails. The second argument is
    // the error text that the log lines below end with.
    app.fail("menu.toggle_overlay.set_checked false", "menu gone");
    app.fail("emit", "no page");
    const auto answer = fire(Entry::Command);
    // The mark and the event are side effects: their failures are logged, while the hide still
    // happens and the command still answers success.
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, json::Json("Overlay toggled to: false"));
    EXPECT_FALSE(visible("overlay"));
    EXPECT_TRUE(log.has(err, "Failed to update menu item checked state: menu gone"));
    EXPECT_TRUE(log.has(err, "Failed to emit overlay-toggle event: no page"));

    // Has the overlay state but no stored menu item, so setting the mark can only log an error and
    // return.
    fakes::FakeShell no_tray;
    no_tray.state().manage(std::make_shared<OverlayState>());
    set_toggle_menu_item_checked(no_tray, true);
    EXPECT_TRUE(log.has(err, "Could not find stored toggle overlay menu item"));
}

TEST_F(OverlayToggleTest, APoisonedFlagReadsOnSoTheClickTurnsOff) {
    ASSERT_TRUE(app.window("overlay")->show().has_value());
    // From here reads fall back to true and writes are dropped. The click therefore takes the old
    // value as true and works towards false.
    overlay_state->auto_show_lock().poison();
    fire(Entry::LeftClick);
    EXPECT_TRUE(log.has(warn, "Failed to lock auto_show_enabled, defaulting to true"));
    EXPECT_FALSE(visible("overlay"));
    EXPECT_FALSE(checked());
    // The event carries the value the click worked out. Reading the flag back would give true
    // again and contradict the hidden window.
    EXPECT_EQ(toggle_events(), std::vector<std::string>{"false"});
}

}  // namespace
}  // namespace velmora::app
