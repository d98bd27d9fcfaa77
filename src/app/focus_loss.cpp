#include "app/focus_loss.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>

#include "app/background_tasks.h"
#include "app/window_visibility.h"
#include "common/logging.h"

namespace velmora::app {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

constexpr std::chrono::milliseconds kFocusLossDelay{50};

// What one window's focus-loss handling remembers between its events. Events and timers run
// on the main thread; the flag is also read and set by installations on worker threads.
struct FocusTracking {
    std::atomic<bool> listener_active{false};
    std::mutex mutex;
    // Moves on whenever the window is shown or gains the focus (itself or through a popup of
    // its own): a timer armed before that belongs to a focus loss that no longer holds.
    std::uint64_t generation = 0;
    // The window was hidden after it last had the focus: a focus loss reported now is the
    // consequence of that hide (the X server may report it only after the window is shown
    // again), not the user turning to another window.
    bool hidden_since_focus = false;
    // One of the window's own popups (a list, a menu) holds the focus the window gave it: the
    // user is still in the window.
    bool popup_holds_focus = false;
};

struct FocusListenerFlags {
    FocusTracking help;
    FocusTracking settings;
};

FocusTracking& tracking_of(shell::Shell& app, const WindowNames& window) {
    auto flags = shared_state<FocusListenerFlags>(app);  // lives as long as the shell
    return window.label == kHelpWindow.label ? flags->help : flags->settings;
}

std::atomic<bool>& flag_of(shell::Shell& app, const WindowNames& window) {
    return tracking_of(app, window).listener_active;
}

// Whether the display server has the keyboard focus in the window now. On a loaded machine the
// event that tells of the focus coming back (after one of the window's lists closed, say) can
// arrive after the delay; the server's answer cannot be late. Unknown counts as not.
bool still_holds_focus(shell::Shell& app, const WindowNames& window) {
    const auto target = app.window(window.label);
    if (!target) {
        return false;
    }
    const auto holds = target->holds_focus();
    return holds && *holds;
}

// Ends a popup's hold on the window's focus; answers whether one held it.
bool release_popup_focus(FocusTracking& tracking) {
    std::lock_guard guard(tracking.mutex);
    return std::exchange(tracking.popup_holds_focus, false);
}

void on_focus_lost(shell::Shell& app, const WindowNames& window) {
    auto& tracking = tracking_of(app, window);
    std::uint64_t armed_at = 0;
    bool caused_by_hide = false;
    {
        std::lock_guard guard(tracking.mutex);
        armed_at = tracking.generation;
        caused_by_hide = tracking.hidden_since_focus;
    }
    // A main-loop timer rather than a thread per event: it never blocks the loop and
    // cannot fail for lack of threads.
    auto started = app.start_timer(kFocusLossDelay, [&app, window, armed_at, caused_by_hide] {
        auto& now = tracking_of(app, window);
        bool superseded = caused_by_hide;
        {
            std::lock_guard guard(now.mutex);
            superseded = superseded || now.generation != armed_at;
        }
        // Opening the window again, or giving it the focus back, within the delay must not
        // make it vanish: only a window still visible and still without the focus is hidden.
        if (superseded || still_holds_focus(app, window)) {
            log()->info("{} window shown or focused again, skipping focus loss handling",
                        window.title);
            return;
        }
        handle_focus_lost(app, window);
    });
    if (!started) {
        log()->error("Failed to start the focus-loss timer of the {} window: {}", window.name,
                     started.error());
    }
}

void on_window_event(shell::Shell& app, const WindowNames& window, shell::WindowEvent event) {
    auto& tracking = tracking_of(app, window);
    switch (event) {
        case shell::WindowEvent::Unfocused:
            release_popup_focus(tracking);
            on_focus_lost(app, window);
            break;
        case shell::WindowEvent::Focused:
        case shell::WindowEvent::PopupOpened: {
            std::lock_guard guard(tracking.mutex);
            ++tracking.generation;
            tracking.hidden_since_focus = false;
            tracking.popup_holds_focus = event == shell::WindowEvent::PopupOpened;
            break;
        }
        case shell::WindowEvent::PopupClosed:
            // The focus comes back to the window within the delay, unless another program took
            // it while the popup was open. Back already (reported first): nothing was lost.
            if (release_popup_focus(tracking)) {
                on_focus_lost(app, window);
            }
            break;
        case shell::WindowEvent::Shown: {
            std::lock_guard guard(tracking.mutex);
            ++tracking.generation;
            break;
        }
        case shell::WindowEvent::Hidden: {
            std::lock_guard guard(tracking.mutex);
            tracking.hidden_since_focus = true;
            break;
        }
        case shell::WindowEvent::Destroyed:
            flag_of(app, window).store(false);
            log()->info("{} window destroyed, reset focus listener flag", window.title);
            break;
        case shell::WindowEvent::CloseRequested:
            break;
    }
}

}  // namespace

shell::Result<std::string> setup_focus_listener(shell::Shell& app, const WindowNames& window) {
    log()->info("Setting up {} window focus listener", window.name);
    auto& flag = flag_of(app, window);
    // Test and set in one step, so two installations at once register one listener.
    bool expected = false;
    if (!flag.compare_exchange_strong(expected, true)) {
        log()->info("{} window focus listener already active, skipping setup", window.title);
        return fmt::format("{} window focus listener already active", window.title);
    }
    const auto target = app.window(window.label);
    if (!target) {
        flag.store(false);
        log()->error("{} window not found for focus listener setup", window.title);
        return std::unexpected(fmt::format("{} window not found", window.title));
    }
    target->on_event(
        [&app, window](shell::WindowEvent event) { on_window_event(app, window, event); });
    log()->info("{} window focus listener setup complete", window.title);
    return fmt::format("{} window focus listener setup", window.title);
}

shell::Result<std::string> emit_window_closed(shell::Shell& app, const WindowNames& window) {
    log()->info("Emitting {} window closed event", window.name);
    const auto event = fmt::format("{}-window-closed", window.label);
    if (auto sent = app.emit(event, json::Json(nullptr)); !sent) {
        log()->error("Failed to emit {} event: {}", event, sent.error());
        return std::unexpected(
            fmt::format("Failed to emit {} window closed event: {}", window.name, sent.error()));
    }
    log()->info("Successfully emitted {} event", event);
    return fmt::format("{} window closed event emitted", window.title);
}

void handle_focus_lost(shell::Shell& app, const WindowNames& window) {
    const auto target = app.window(window.label);
    if (!target) {
        return;
    }
    const auto visible = target->is_visible();
    if (!visible) {
        log()->error("Failed to check {} window visibility: {}", window.name, visible.error());
        return;
    }
    if (!*visible) {
        log()->info("{} window already hidden, skipping focus loss handling", window.title);
        return;
    }
    log()->info("{} window lost focus, hiding window", window.title);
    if (auto hidden = hide_window(app, window); !hidden) {
        log()->error("Failed to hide {} window on focus loss: {}", window.name, hidden.error());
    }
    if (auto sent = emit_window_closed(app, window); !sent) {
        log()->error("Failed to emit {} window closed event: {}", window.name, sent.error());
    }
}

bool focus_listener_active(shell::Shell& app, const WindowNames& window) {
    return flag_of(app, window).load();
}

}  // namespace velmora::app
