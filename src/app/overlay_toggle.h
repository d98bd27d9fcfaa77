#pragma once

#include "shell/shell.h"

namespace velmora::app {

// Where a turn of the overlay switch came from; each writes its own log lines.
enum class ToggleEntry { TrayLeftClick, Menu, ContextMenu };

// Flips the auto-show flag, sets the tray's check mark, hides the overlay or starts its
// deferred show, and sends `overlay-toggle`. Answers the new flag, or
// "Could not access overlay state".
shell::Result<bool> toggle_overlay(shell::Shell& app, ToggleEntry entry);

// The left double click: turns the overlay on and brings it back to its home position.
void show_overlay_on_double_click(shell::Shell& app);

// Sets the tray check item's mark; failures are logged only.
void set_toggle_menu_item_checked(shell::Shell& app, bool checked);

}  // namespace velmora::app
