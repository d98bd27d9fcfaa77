#pragma once

#include <atspi/atspi.h>

#include "platform/linux/atspi/glib_handles.h"

namespace velmora::platform::atspi {

// The top-level window that holds `accessible` (the child of its application, whatever its
// role), or the accessible itself when it is one; null when its parents cannot be read.
GObjectPtr<AtspiAccessible> top_level_window_of(AtspiAccessible* accessible);

}  // namespace velmora::platform::atspi
