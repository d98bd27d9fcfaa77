#pragma once

#include <string_view>

#include "shell/geometry.h"

namespace velmora::app {

// Where the help, recording-status and settings windows go next to the overlay. Pure
// geometry in physical pixels on the primary monitor; every size is the window's outer one.

struct OverlayRect {
    shell::Position position;
    shell::Size size;
};

struct HelpPlacement {
    shell::Position position;
    bool above = true;  // false: there was no room above, so it went below
};

// Centred on the overlay horizontally, 12 px above it, else 12 px below it.
HelpPlacement help_window_position(const shell::Monitor& monitor, shell::Size window,
                                   const OverlayRect& overlay);

// Centred on the overlay horizontally, 12 px above it, never above the 10 px margin.
shell::Position recording_status_window_position(const shell::Monitor& monitor, shell::Size window,
                                                 const OverlayRect& overlay);

enum class SettingsSide { Above, Below, Right, Left, CenterFallback };

struct SettingsPlacement {
    shell::Position position;
    SettingsSide side = SettingsSide::CenterFallback;
};

// The first of above, below, right and left of the overlay (20 px gap) that fits within the
// 10 px margins, else centred on the screen.
SettingsPlacement settings_window_position(const shell::Monitor& monitor, shell::Size window,
                                           const OverlayRect& overlay);

// Centred on the screen, with the top edge kept on screen so the window can still be reached.
shell::Position settings_window_centered(const shell::Monitor& monitor, shell::Size window);

// "above", "below", "right", "left", "center (fallback)".
std::string_view settings_side_label(SettingsSide side);

}  // namespace velmora::app
