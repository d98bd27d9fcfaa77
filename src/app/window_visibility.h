#pragma once

#include <string>

#include "app/window_names.h"
#include "shell/shell.h"

namespace velmora::app {

// Hides a secondary window without asking whether it is visible. Answers
// "Help window hidden" (and alike), "Help window not found" or "Failed to hide help window: {e}".
shell::Result<std::string> hide_window(shell::Shell& app, const WindowNames& window);

// Installs the help window's focus-loss listener, then places and shows the window.
shell::Result<std::string> show_help_window(shell::Shell& app);

// Places the recording-status window above the overlay and shows it.
shell::Result<std::string> show_recording_status_window(shell::Shell& app);

// The settings toggle: hides a visible settings window, places and shows a hidden one.
shell::Result<std::string> show_settings_window(shell::Shell& app);

// Opens the settings window from the tray: places and shows it whether or not it is visible,
// so the menu item never closes it.
shell::Result<std::string> open_settings_window(shell::Shell& app);

}  // namespace velmora::app
