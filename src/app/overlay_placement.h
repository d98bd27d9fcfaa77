#pragma once

#include <optional>

#include "shell/geometry.h"

namespace velmora::app {

// The overlay's home: centred horizontally on the primary monitor, its lower edge 70 px above
// the monitor's lower edge. An unreadable outer size counts as 190 x 100.
shell::Position overlay_home_position(const shell::Monitor& monitor,
                                      std::optional<shell::Size> overlay_size);

}  // namespace velmora::app
