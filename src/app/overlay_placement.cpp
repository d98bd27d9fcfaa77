#include "app/overlay_placement.h"

#include "app/pixel_math.h"

namespace velmora::app {
namespace {
constexpr shell::Size kFallbackOverlaySize{190, 100};
constexpr pixels::Wide kBottomMargin = 70;
}  // namespace

shell::Position overlay_home_position(const shell::Monitor& monitor,
                                      std::optional<shell::Size> overlay_size) {
    using pixels::from_size;
    const shell::Size size = overlay_size.value_or(kFallbackOverlaySize);
    // Division truncates toward zero, as the placement rules require.
    const pixels::Wide x = (from_size(monitor.size.width) - from_size(size.width)) / 2;
    const pixels::Wide y = from_size(monitor.size.height) - from_size(size.height) - kBottomMargin;
    // The monitor's origin is added so a primary monitor that does not start at (0, 0) works.
    return {pixels::narrow(monitor.position.x + x), pixels::narrow(monitor.position.y + y)};
}

}  // namespace velmora::app
