#pragma once

#include <string>
#include <vector>

#include "shell/app_context.h"

namespace velmora::app {

// The constant application context the shell takes over at start: identity, the four
// windows, updater settings, the grant table of built-in commands, the embedded web interface
// and the default window icon. Built once, on the context thread.
shell::AppContext build_app_context();

// The built-in shell commands granted to the windows `main`, `overlay` and `settings`.
std::vector<std::string> granted_builtin_commands();

// The 32x32 RGBA default window icon, which the tray icon also takes.
shell::Icon default_window_icon();

}  // namespace velmora::app
