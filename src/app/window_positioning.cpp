/*
 * Places the help, recording status and settings windows beside the overlay and shows them. Each
 * routine first reads the window, the primary monitor and the sizes, then lets the pure placement
 * functions compute a position, and finally moves the window before showing it. Help and recording
 * status share the same helpers and fail when the overlay cannot be read. Settings follows its own
 * path, because it can fall back to the screen centre and also installs a focus listener.
 */
#include "app/window_positioning.h"

#include <fmt/format.h>

#include <memory>
#include <optional>

#include "app/focus_loss.h"
#include "app/logged_error.h"
#include "app/window_names.h"
#include "app/window_placement.h"
#include "common/logging.h"

namespace velmora::app {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

// What a placement reads of the window it places, in the order the errors are reported.
struct PlacedWindow {
    // Shared ownership keeps the window object alive from the lookup through the move and the
    // show.
    std::shared_ptr<shell::Window> window;
    shell::Monitor monitor;
    shell::Size size;
};

// A missing window, a failed monitor query and an absent primary monitor each end with their own
// error. An unreadable size does not: `fallback_size` stands in, so a help window of unknown size
// is placed as if it were 380 by 250.
shell::Result<PlacedWindow> read_placed_window(shell::Shell& app, const WindowNames& names,
                                               shell::Size fallback_size) {
    auto window = app.window(names.label);
    if (!window) {
        return logged_error(fmt::format("{} window not found", names.title));
    }
    const auto monitor = window->primary_monitor();
    if (!monitor) {
        return logged_error(
            fmt::format("Failed to get monitor information for {} window", names.name));
    }
    // The outer result says whether the query worked, the inner optional whether there is a
    // primary monitor at all.
    if (!monitor->has_value()) {
        return logged_error(fmt::format("Could not get primary monitor for {} window", names.name));
    }
    // The size must be read before the next statement moves `window` away, since the moved-from
    // pointer is null.
    const auto size = window->outer_size();
    return PlacedWindow{std::move(window), **monitor, size.value_or(fallback_size)};
}

// The overlay's outer rectangle, or the error text naming what could not be read.
shell::Result<OverlayRect> read_overlay(shell::Shell& app) {
    // Errors here are returned without logging because the callers treat them differently:
    // read_beside_overlay logs one as a failure, while the settings routine logs it and centres
    // the window.
    const auto overlay = app.window("overlay");
    if (!overlay) {
        return std::unexpected(std::string("Main window not found"));
    }
    const auto position = overlay->outer_position();
    const auto size = overlay->outer_size();
    if (!position || !size) {
        return std::unexpected(std::string("Failed to get main window position/size"));
    }
    return OverlayRect{*position, *size};
}

// Moves the window and shows it; a failed show is not the caller's concern.
shell::Result<void> move_and_show(PlacedWindow& placed, const WindowNames& names,
                                  shell::Position position) {
    // A failed move returns before the show, so this call does not bring up the window at a
    // position it was not meant to have.
    if (auto moved = placed.window->set_position(position); !moved) {
        return logged_error(
            fmt::format("Failed to position {} window: {}", names.name, moved.error()));
    }
    log()->info("{} window positioned at: x={}, y={}", names.title, position.x, position.y);
    (void)placed.window->show();
    return {};
}

// The placed window and the overlay beside which it goes.
struct BesideOverlay {
    PlacedWindow placed;
    OverlayRect overlay;
};

// Errors from read_placed_window have already gone through logged_error, so they are forwarded as
// they are; those from read_overlay have not, and go through it here.
shell::Result<BesideOverlay> read_beside_overlay(shell::Shell& app, const WindowNames& names,
                                                 shell::Size fallback_size) {
    auto placed = read_placed_window(app, names, fallback_size);
    if (!placed) {
        return std::unexpected(placed.error());
    }
    const auto overlay = read_overlay(app);
    if (!overlay) {
        return logged_error(overlay.error());
    }
    return BesideOverlay{std::move(*placed), *overlay};
}

std::string positioned_text(const WindowNames& names, shell::Position position) {
    return fmt::format("{} window positioned at ({}, {})", names.title, position.x, position.y);
}

}  // namespace

shell::Result<std::string> position_help_window_centered(shell::Shell& app) {
    log()->info("Positioning help window relative to main window");
    auto inputs = read_beside_overlay(app, kHelpWindow, {380, 250});
    if (!inputs) {
        return std::unexpected(inputs.error());
    }
    auto& placed = inputs->placed;
    // With a 380 by 250 window, a 1920 by 1080 monitor at (0, 0) and a 200 by 60 overlay at (860,
    // 900), x is 860 + 100 - 190 = 770 and y is 900 - 250 - 12 = 638. With the overlay at y = 200
    // the space above is too small, and y becomes 200 + 60 + 12 = 272.
    const HelpPlacement where = help_window_position(placed.monitor, placed.size, inputs->overlay);
    if (where.above) {
        log()->info("Positioning help window above main window");
    } else {
        log()->info("Not enough space above, positioning help window below main window");
    }
    if (auto done = move_and_show(placed, kHelpWindow, where.position); !done) {
        return std::unexpected(done.error());
    }
    return positioned_text(kHelpWindow, where.position);
}

shell::Result<std::string> position_recording_status_window_above_overlay(shell::Shell& app) {
    log()->info("Positioning recording status window above overlay window");
    auto inputs = read_beside_overlay(app, kRecordingStatusWindow, {142, 53});
    if (!inputs) {
        return std::unexpected(inputs.error());
    }
    auto& placed = inputs->placed;
    // There is no placement below the overlay here: a 53 px high window over an overlay at y = 40
    // would start at -25, so it is held at the margin, y = 10.
    const shell::Position position =
        recording_status_window_position(placed.monitor, placed.size, inputs->overlay);
    if (auto done = move_and_show(placed, kRecordingStatusWindow, position); !done) {
        return std::unexpected(done.error());
    }
    return positioned_text(kRecordingStatusWindow, position);
}

shell::Result<std::string> position_settings_window_centered(shell::Shell& app) {
    log()->info("Positioning settings window relative to main window");
    auto placed = read_placed_window(app, kSettingsWindow, {580, 780});
    if (!placed) {
        return std::unexpected(placed.error());
    }

    shell::Position position;
    // Stays empty only when the overlay could not be read. An overlay that was read but left no
    // free side still sets it, to "center (fallback)", so the two centred cases give different
    // answers.
    std::optional<std::string_view> label;
    if (const auto overlay = read_overlay(app); overlay) {
        // For a 580 by 780 window on a 1920 by 1080 monitor at (0, 0), a 200 by 60 overlay at
        // (860, 900) gives y = 900 - 780 - 20 = 100, which fits above. At y = 500 neither above
        // nor below fits, but the right side does, since 860 + 200 + 580 + 20 = 1660 is within
        // 1910.
        const SettingsPlacement where =
            settings_window_position(placed->monitor, placed->size, *overlay);
        switch (where.side) {
            case SettingsSide::Above:
                log()->info("✅ Positioning settings window ABOVE main window");
                break;
            case SettingsSide::Below:
                log()->info("✅ Positioning settings window BELOW main window");
                break;
            case SettingsSide::Right:
                log()->info("✅ Positioning settings window to the RIGHT of main window");
                break;
            case SettingsSide::Left:
                log()->info("✅ Positioning settings window to the LEFT of main window");
                break;
            case SettingsSide::CenterFallback:
                log()->info(
                    "⚠️ No collision-free position found, centering settings window on screen");
                break;
        }
        position = where.position;
        label = settings_side_label(where.side);
    } else {
        log()->error("{}, centering settings window on screen", overlay.error());
        position = settings_window_centered(placed->monitor, placed->size);
    }

    // move_and_show is not used here because the log line depends on `label`. The order is the
    // same: a failed move ends the call before the window is shown or the listener installed.
    if (auto moved = placed->window->set_position(position); !moved) {
        return logged_error(fmt::format("Failed to position settings window: {}", moved.error()));
    }
    if (label) {
        log()->info("Settings window positioned {} main window at: x={}, y={}", *label, position.x,
                    position.y);
    } else {
        log()->info("Settings window positioned at center (fallback): x={}, y={}", position.x,
                    position.y);
    }
    (void)placed->window->show();

    // A listener failure is only a warning, because the window is already placed and shown and the
    // command can still answer with its position.
    if (auto listening = setup_focus_listener(app, kSettingsWindow); listening) {
        log()->info("Settings window focus listener set up successfully");
    } else {
        log()->warn("Failed to set up settings window focus listener: {}", listening.error());
    }

    if (label) {
        return fmt::format("Settings window positioned {} at ({}, {})", *label, position.x,
                           position.y);
    }
    return positioned_text(kSettingsWindow, position);
}

}  // namespace velmora::app
