#pragma once

#include <sys/types.h>

#include <optional>

namespace velmora::platform::atspi {

// The process whose top-level window the X11 display shows as active (the window manager's
// _NET_ACTIVE_WINDOW, else the window holding the keyboard focus), by the window's _NET_WM_PID.
// None without an X11 display, an active window or a process id on it.
std::optional<pid_t> x11_active_window_process();

}  // namespace velmora::platform::atspi
