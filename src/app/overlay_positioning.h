#pragma once

#include <string>

#include "shell/shell.h"

namespace velmora::app {

// Moves the overlay to its home at the bottom centre of the primary monitor and shows it,
// whatever the auto-show flag says. Answers "Window positioned at ({x}, {y})" or the error.
shell::Result<std::string> position_window_at_bottom(shell::Shell& app);

// Who asked for the overlay to come back; named in the outcome's log line.
enum class OverlayShowTrigger { TrayLeftClick, TrayDoubleClick, Menu, ContextMenu };

// Starts show_overlay_from_tray as a detached background task and returns at once.
void start_overlay_show(shell::Shell& app, OverlayShowTrigger trigger);

// The background task: places and shows the overlay and logs the outcome. The flag is checked
// before and after, so a turn-off that comes while the task runs leaves the overlay hidden.
void show_overlay_from_tray(shell::Shell& app, OverlayShowTrigger trigger);

// True while a show started by start_overlay_show has not finished.
bool overlay_show_pending(shell::Shell& app);

}  // namespace velmora::app
