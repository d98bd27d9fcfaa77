#pragma once

#include <string>
#include <vector>

#include "app/release_settings.h"
#include "shell/app_context.h"

namespace velmora::app {

// The constant application context the shell takes over at start: identity, the four
// windows, updater settings, the grant table of built-in commands, the embedded web interface
// and the default window icon. Built once, on the context thread, from the executable's release
// settings as its command line left them.
shell::AppContext build_app_context(const ReleaseSettings& release);

// The context of this executable's own release settings (tests link the build's).
inline shell::AppContext build_app_context() {
    return build_app_context(release_settings());
}

// The built-in shell commands granted to the windows `main`, `overlay` and `settings`.
std::vector<std::string> granted_builtin_commands();

// The 32x32 RGBA default window icon, which the tray icon also takes.
shell::Icon default_window_icon();

}  // namespace velmora::app
