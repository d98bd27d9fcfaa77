#pragma once

#include <string>

#include "app/window_names.h"
#include "shell/shell.h"

namespace velmora::app {

// Focus-loss hiding of the help and settings windows: when one loses the keyboard focus it
// is hidden 50 ms later and `help-window-closed` / `settings-window-closed` is sent, unless the
// display server then has the focus in the window again. The focus going into one of the
// window's own popups (a list, a menu) is no loss; the popup closing without the focus coming
// back is one.

// Installs the window's focus-loss listener once per window lifetime. Answers
// "Help window focus listener setup", "Help window focus listener already active" or the
// error "Help window not found" (settings alike).
shell::Result<std::string> setup_focus_listener(shell::Shell& app, const WindowNames& window);

// Sends the window's closed event with a null payload. Answers
// "Help window closed event emitted" or "Failed to emit help window closed event: {e}".
shell::Result<std::string> emit_window_closed(shell::Shell& app, const WindowNames& window);

// What runs once the focus-loss delay is over: hides the window if it is still visible and
// sends the closed event.
void handle_focus_lost(shell::Shell& app, const WindowNames& window);

// Whether the window's listener is installed (for tests and diagnostics).
bool focus_listener_active(shell::Shell& app, const WindowNames& window);

}  // namespace velmora::app
