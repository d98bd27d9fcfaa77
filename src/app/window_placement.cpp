#include "app/window_placement.h"

#include <algorithm>

#include "app/pixel_math.h"

namespace velmora::app {
namespace {

using pixels::from_size;
using pixels::Wide;

constexpr Wide kMargin = 10;
constexpr Wide kSmallGap = 12;
constexpr Wide kSettingsGap = 20;

// Everything below works in coordinates relative to the monitor's top-left corner; the
// origin is added back at the end so a primary monitor away from (0, 0) is handled.
struct Frame {
    Wide screen_width;
    Wide screen_height;
    Wide width;  // of the window being placed
    Wide height;
    Wide ox, oy, ow, oh;  // the overlay, relative to the monitor
};

Frame frame_of(const shell::Monitor& monitor, shell::Size window, const OverlayRect& overlay) {
    return {from_size(monitor.size.width),
            from_size(monitor.size.height),
            from_size(window.width),
            from_size(window.height),
            Wide{overlay.position.x} - monitor.position.x,
            Wide{overlay.position.y} - monitor.position.y,
            from_size(overlay.size.width),
            from_size(overlay.size.height)};
}

shell::Position absolute(const shell::Monitor& monitor, Wide x, Wide y) {
    return {pixels::narrow(monitor.position.x + x), pixels::narrow(monitor.position.y + y)};
}

// The lower bound first and the upper bound last: on a screen too small for the window the
// upper bound wins, even when it lies below the margin.
Wide clamp_margins(Wide value, Wide extent, Wide screen_extent) {
    return std::min(std::max(value, kMargin), screen_extent - extent - kMargin);
}

Wide centred_on_overlay_x(const Frame& f) {
    return clamp_margins(f.ox + f.ow / 2 - f.width / 2, f.width, f.screen_width);
}

Wide centred_on_overlay_y(const Frame& f) {
    return clamp_margins(f.oy + f.oh / 2 - f.height / 2, f.height, f.screen_height);
}

}  // namespace

HelpPlacement help_window_position(const shell::Monitor& monitor, shell::Size window,
                                   const OverlayRect& overlay) {
    const Frame f = frame_of(monitor, window, overlay);
    const Wide x = centred_on_overlay_x(f);
    const Wide above = f.oy - f.height - kSmallGap;
    if (above >= kMargin) {
        return {absolute(monitor, x, above), true};
    }
    Wide below = f.oy + f.oh + kSmallGap;
    if (below + f.height > f.screen_height - kMargin) {
        below = f.screen_height - f.height - kMargin;
    }
    return {absolute(monitor, x, below), false};
}

shell::Position recording_status_window_position(const shell::Monitor& monitor, shell::Size window,
                                                 const OverlayRect& overlay) {
    const Frame f = frame_of(monitor, window, overlay);
    return absolute(monitor, centred_on_overlay_x(f),
                    std::max(f.oy - f.height - kSmallGap, kMargin));
}

SettingsPlacement settings_window_position(const shell::Monitor& monitor, shell::Size window,
                                           const OverlayRect& overlay) {
    const Frame f = frame_of(monitor, window, overlay);
    if (const Wide y = f.oy - f.height - kSettingsGap; y >= kMargin) {
        return {absolute(monitor, centred_on_overlay_x(f), y), SettingsSide::Above};
    }
    if (f.oy + f.oh + f.height + kSettingsGap <= f.screen_height - kMargin) {
        return {absolute(monitor, centred_on_overlay_x(f), f.oy + f.oh + kSettingsGap),
                SettingsSide::Below};
    }
    if (f.ox + f.ow + f.width + kSettingsGap <= f.screen_width - kMargin) {
        return {absolute(monitor, f.ox + f.ow + kSettingsGap, centred_on_overlay_y(f)),
                SettingsSide::Right};
    }
    if (const Wide x = f.ox - f.width - kSettingsGap; x >= kMargin) {
        return {absolute(monitor, x, centred_on_overlay_y(f)), SettingsSide::Left};
    }
    return {settings_window_centered(monitor, window), SettingsSide::CenterFallback};
}

shell::Position settings_window_centered(const shell::Monitor& monitor, shell::Size window) {
    const Wide x = (from_size(monitor.size.width) - from_size(window.width)) / 2;
    const Wide y = (from_size(monitor.size.height) - from_size(window.height)) / 2;
    // A window taller than the screen would otherwise start above it, title bar out of reach.
    return absolute(monitor, x, std::max<Wide>(y, 0));
}

std::string_view settings_side_label(SettingsSide side) {
    switch (side) {
        case SettingsSide::Above:
            return "above";
        case SettingsSide::Below:
            return "below";
        case SettingsSide::Right:
            return "right";
        case SettingsSide::Left:
            return "left";
        case SettingsSide::CenterFallback:
            break;
    }
    return "center (fallback)";
}

}  // namespace velmora::app
