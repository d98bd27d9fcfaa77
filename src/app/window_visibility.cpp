/*
 * Shows and hides the secondary windows, returning a success or error text and logging each step.
 * Hiding looks the window up by label and acts on the handle itself. Showing is left to the
 * positioning functions, whose results pass through one helper that logs them and returns them
 * unchanged. The settings window has two ways in: a toggle that asks about visibility first, and
 * an opener that doesn't.
 */
#include "app/window_visibility.h"

#include <fmt/format.h>

#include "app/focus_loss.h"
#include "app/logged_error.h"
#include "app/window_positioning.h"
#include "common/logging.h"

namespace velmora::app {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

// Runs a placement and writes the show command's outcome lines around it.
shell::Result<std::string> place_and_report(shell::Result<std::string> placed,
                                            const WindowNames& window) {
    // The placement ran when the caller evaluated the argument, so this point is reached after the
    // window was shown or the attempt failed. Success is logged with the title, failure with the
    // name.
    if (placed) {
        log()->info("{} window positioned and shown successfully", window.title);
    } else {
        log()->error("Failed to position and show {} window: {}", window.name, placed.error());
    }
    return placed;
}

}  // namespace

shell::Result<std::string> hide_window(shell::Shell& app, const WindowNames& window) {
    log()->info("Hiding {} window", window.name);
    const auto target = app.window(window.label);
    if (!target) {
        return logged_error(fmt::format("{} window not found", window.title));
    }
    // Hiding is requested without a visibility query, so the answer is the same whether or not the
    // window was showing.
    if (auto hidden = target->hide(); !hidden) {
        return logged_error(
            fmt::format("Failed to hide {} window: {}", window.name, hidden.error()));
    }
    log()->info("{} window hidden successfully", window.title);
    return fmt::format("{} window hidden", window.title);
}

shell::Result<std::string> show_help_window(shell::Shell& app) {
    log()->info("Showing help window");
    // Installed before the placement, and kept when the placement then fails.
    if (auto listening = setup_focus_listener(app, kHelpWindow); listening) {
        // A failed listener costs only a warning, since the window can still be shown without it.
        log()->info("Help window focus listener set up successfully");
    } else {
        log()->warn("Failed to set up help window focus listener: {}", listening.error());
    }
    return place_and_report(position_help_window_centered(app), kHelpWindow);
}

shell::Result<std::string> show_recording_status_window(shell::Shell& app) {
    log()->info("Showing recording status window");
    return place_and_report(position_recording_status_window_above_overlay(app),
                            kRecordingStatusWindow);
}

shell::Result<std::string> show_settings_window(shell::Shell& app) {
    log()->info("Toggling settings window");
    const auto settings = app.window(kSettingsWindow.label);
    if (!settings) {
        return logged_error("Settings window not found");
    }
    // Three outcomes: a failed query and a hidden window both go on to the placement below, while
    // a visible window is hidden and returns here. An unreadable state therefore leads to showing,
    // not to an error.
    if (const auto visible = settings->is_visible(); !visible) {
        log()->error("Failed to check settings window visibility: {}, trying to show",
                     visible.error());
    } else if (*visible) {
        log()->info("Settings window is visible, hiding it");
        if (auto hidden = settings->hide(); !hidden) {
            return logged_error(fmt::format("Failed to hide settings window: {}", hidden.error()));
        }
        log()->info("Settings window hidden successfully");
        return std::string("Settings window hidden");
    } else {
        log()->info("Settings window is hidden, showing it");
    }
    return place_and_report(position_settings_window_centered(app), kSettingsWindow);
}

shell::Result<std::string> open_settings_window(shell::Shell& app) {
    return place_and_report(position_settings_window_centered(app), kSettingsWindow);
}

}  // namespace velmora::app
