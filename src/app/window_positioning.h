#pragma once

#include <string>

#include "shell/shell.h"

namespace velmora::app {

// The placement routines of the three secondary windows: read the geometry afresh, move the
// window next to the overlay and show it. Each answers its success text with the final
// coordinates, or its error text.

// "Help window positioned at ({x}, {y})".
shell::Result<std::string> position_help_window_centered(shell::Shell& app);

// "Recording status window positioned at ({x}, {y})".
shell::Result<std::string> position_recording_status_window_above_overlay(shell::Shell& app);

// "Settings window positioned {label} at ({x}, {y})", or without the label when the overlay
// could not be read; also installs the settings window's focus-loss listener.
shell::Result<std::string> position_settings_window_centered(shell::Shell& app);

}  // namespace velmora::app
