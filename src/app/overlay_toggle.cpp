/*
 * Turns the overlay on or off from the tray and menus and carries the change to the auto-show
 * flag, the menu check mark, the window and the page. The flag in OverlayState changes first,
 * because a background show started here reads it before and after placing the window. Then come
 * the check mark, the hide or show, and the overlay-toggle event with the new value. Without
 * OverlayState nothing is changed, while a failed check mark or event is logged and the rest still
 * runs.
 */
#include "app/overlay_toggle.h"

#include <string_view>

#include "app/overlay_positioning.h"
#include "app/overlay_state.h"
#include "app/tray_menu.h"
#include "common/logging.h"

namespace velmora::app {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

struct EntryTexts {
    std::string_view first_line;  // empty: the caller already wrote it
    std::string_view missing_state;
    std::string_view hidden;
    OverlayShowTrigger trigger;
};

EntryTexts texts_of(ToggleEntry entry) {
    switch (entry) {
        case ToggleEntry::TrayLeftClick:
            return {"System tray left clicked",
                    "Could not access overlay state in tray left click handler",
                    "Overlay hidden via tray left click", OverlayShowTrigger::TrayLeftClick};
        case ToggleEntry::Menu:
            return {"", "Could not access overlay state in tray menu handler",
                    "Overlay hidden via menu", OverlayShowTrigger::Menu};
        case ToggleEntry::ContextMenu:
            break;
    }
    return {"Toggle overlay from context menu requested",
            "Could not access overlay state in toggle_overlay_from_menu handler",
            "Overlay hidden via context menu", OverlayShowTrigger::ContextMenu};
}

void emit_overlay_toggle(shell::Shell& app, bool value) {
    if (auto sent = app.emit("overlay-toggle", json::Json(value)); sent) {
        log()->info("Emitted overlay-toggle event: {}", value);
    } else {
        log()->error("Failed to emit overlay-toggle event: {}", sent.error());
    }
}

// The overlay page's own hide button hides the window without telling the native side, so
// the flag can say "on" while the overlay is gone. A click then has to bring it back, which
// is what the user sees the switch asking for. A show still on its way does not count.
bool hidden_by_its_own_button(shell::Shell& app, OverlayState& state,
                              const std::shared_ptr<shell::Window>& overlay) {
    // While a show is pending the flag is on but the window may still be hidden, so a second quick
    // click must flip the flag off rather than count as this case.
    if (!overlay || overlay_show_pending(app) || !state.get_auto_show_enabled()) {
        return false;
    }
    const auto visible = overlay->is_visible();
    // A failed visibility query counts as not hidden, which leaves the caller to its ordinary
    // flip.
    return visible && !*visible;
}

}  // namespace

// Failures end in the log, since the flag has already changed and the caller still has to update
// the window and the page.
void set_toggle_menu_item_checked(shell::Shell& app, bool checked) {
    const auto stored = app.state().get<ToggleOverlayMenuItem>();
    if (!stored || !stored->item) {
        log()->error("Could not find stored toggle overlay menu item");
        return;
    }
    if (auto set = stored->item->set_checked(checked); set) {
        log()->info("Updated menu item checked state to: {}", checked);
    } else {
        log()->error("Failed to update menu item checked state: {}", set.error());
    }
}

shell::Result<bool> toggle_overlay(shell::Shell& app, ToggleEntry entry) {
    const EntryTexts texts = texts_of(entry);
    if (!texts.first_line.empty()) {
        log()->info(texts.first_line);
    }
    const auto state = app.state().get<OverlayState>();
    if (!state) {
        log()->error(texts.missing_state);
        return std::unexpected(std::string("Could not access overlay state"));
    }
    const auto overlay = app.window("overlay");

    // Stays false in the branch for the overlay's own hide button, so new_value becomes true and
    // the overlay is shown. An ordinary flip from true gives old_value true, new_value false and a
    // hide.
    bool old_value = false;
    if (hidden_by_its_own_button(app, *state, overlay)) {
        log()->info("Overlay was hidden from its own window; turning it back on");
        state->set_auto_show_enabled(true);
    } else if (const auto flipped = state->toggle_auto_show_enabled(); flipped) {
        old_value = *flipped;
    } else {
        // A poisoned lock reads as true (with its warning) and keeps the write from happening.
        old_value = state->get_auto_show_enabled();
    }
    const bool new_value = !old_value;

    set_toggle_menu_item_checked(app, new_value);
    if (overlay) {
        if (old_value) {
            (void)overlay->hide();
            log()->info(texts.hidden);
        } else {
            // With a runtime registered this only queues the show, so the event below can go out
            // before the overlay is visible.
            start_overlay_show(app, texts.trigger);
        }
    }
    emit_overlay_toggle(app, new_value);
    return new_value;
}

// Sets the flag on instead of flipping it, so the outcome does not depend on what earlier single
// clicks did to it.
void show_overlay_on_double_click(shell::Shell& app) {
    log()->info("System tray double clicked");
    const auto state = app.state().get<OverlayState>();
    if (!state) {
        log()->error("Could not access overlay state in tray double click handler");
        return;
    }
    state->set_auto_show_enabled(true);
    set_toggle_menu_item_checked(app, true);
    if (app.window("overlay")) {
        start_overlay_show(app, OverlayShowTrigger::TrayDoubleClick);
    }
    emit_overlay_toggle(app, true);
}

}  // namespace velmora::app
