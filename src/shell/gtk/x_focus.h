#pragma once

#include <X11/Xlib.h>

namespace velmora::shell::gtk {

// Whether the X server's keyboard focus is on `window` or inside it, asked of the server now:
// the focus events that tell of a change may still be on their way. Main thread only.
bool x_focus_within(Display* display, ::Window window);

}  // namespace velmora::shell::gtk
