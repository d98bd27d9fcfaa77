/*
 * Brings the overlay to its home position and shows it, either directly or as a background task
 * started from the tray. start_overlay_show counts the task as pending before spawning it, and the
 * task runs show_overlay_from_tray, which calls position_window_at_bottom between two reads of the
 * auto-show flag. The count and the flag both live in the application's shared state, so a caller
 * has to turn the flag on before it starts a show.
 */
#include "app/overlay_positioning.h"

#include <fmt/format.h>

#include <atomic>

#include "app/background_tasks.h"
#include "app/logged_error.h"
#include "app/overlay_placement.h"
#include "app/overlay_state.h"
#include "common/logging.h"

namespace velmora::app {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

// Shows started from the tray that have not finished yet.
struct PendingOverlayShows {
    std::atomic<int> count{0};
};

std::string_view trigger_text(OverlayShowTrigger trigger) {
    switch (trigger) {
        case OverlayShowTrigger::TrayLeftClick:
            return "tray left click";
        case OverlayShowTrigger::TrayDoubleClick:
            return "tray double click";
        case OverlayShowTrigger::Menu:
            return "menu";
        case OverlayShowTrigger::ContextMenu:
            break;
    }
    return "context menu";
}

// Missing state counts as wanted, so a show goes ahead where no OverlayState is registered.
bool auto_show_wanted(shell::Shell& app) {
    const auto state = app.state().get<OverlayState>();
    return !state || state->get_auto_show_enabled();
}

}  // namespace

shell::Result<std::string> position_window_at_bottom(shell::Shell& app) {
    log()->info("Positioning window at bottom of screen");
    const auto overlay = app.window("overlay");
    if (!overlay) {
        return logged_error("Overlay window not found");
    }
    const auto monitor = overlay->primary_monitor();
    if (!monitor) {
        return logged_error("Failed to get monitor information");
    }
    // The query can succeed and still name no primary monitor, hence a second check with its own
    // error.
    if (!monitor->has_value()) {
        return logged_error("Could not get primary monitor");
    }
    // An unreadable size does not stop the move: the fallback on a 1920x1080 monitor at (0, 0)
    // gives x = (1920 - 190) / 2 = 865 and y = 1080 - 100 - 70 = 910.
    const auto size = overlay->outer_size();
    const shell::Position home =
        overlay_home_position(**monitor, size ? std::optional<shell::Size>(*size) : std::nullopt);
    if (auto moved = overlay->set_position(home); !moved) {
        return logged_error(fmt::format("Failed to position window: {}", moved.error()));
    }
    log()->info("Window positioned at bottom: x={}, y={}", home.x, home.y);
    (void)overlay->show();
    return fmt::format("Window positioned at ({}, {})", home.x, home.y);
}

void start_overlay_show(shell::Shell& app, OverlayShowTrigger trigger) {
    auto pending = shared_state<PendingOverlayShows>(app);
    // Counted before the spawn, so a task still waiting to run is already pending.
    pending->count.fetch_add(1);
    spawn_background(app, [&app, trigger, pending] {
        // The destructor lowers the count whichever way show_overlay_from_tray returns, and the
        // captured pointer keeps the counter alive until then.
        struct Done {
            std::atomic<int>& count;
            ~Done() { count.fetch_sub(1); }
        } done{pending->count};
        show_overlay_from_tray(app, trigger);
    });
}

void show_overlay_from_tray(shell::Shell& app, OverlayShowTrigger trigger) {
    const auto via = trigger_text(trigger);
    // A turn-off after this task was started wins: without the check a quick on-then-off
    // would end with the overlay shown and the check mark cleared.
    if (!auto_show_wanted(app)) {
        log()->info("Overlay was turned off again before it was shown via {}", via);
        return;
    }
    const auto placed = position_window_at_bottom(app);
    if (!placed) {
        log()->error("❌ Failed to position overlay via {}: {}", via, placed.error());
        return;
    }
    log()->info("✅ Successfully positioned and showed overlay via {}", via);
    // The turn-off may have hidden the overlay between the check above and our show.
    if (!auto_show_wanted(app)) {
        if (const auto overlay = app.window("overlay")) {
            (void)overlay->hide();
        }
        log()->info("Overlay was turned off while it was being shown via {}; hidden again", via);
    }
}

bool overlay_show_pending(shell::Shell& app) {
    return shared_state<PendingOverlayShows>(app)->count.load() > 0;
}

}  // namespace velmora::app
