/*
 * Climbs from an accessible through its parents until the next one up is an application or desktop
 * frame, then returns the node just below it.
 */
#include "platform/linux/atspi/top_level_window.h"

namespace velmora::platform::atspi {

GObjectPtr<AtspiAccessible> top_level_window_of(AtspiAccessible* accessible) {
    GObjectPtr<AtspiAccessible> node = add_ref(accessible);
    // Bounded: a broken tree may loop.
    for (int depth = 0; depth < 64; ++depth) {
        ErrorSlot error;
        GObjectPtr<AtspiAccessible> parent(atspi_accessible_get_parent(node.get(), error.out()));
        if (error.failed() || !parent) {
            return nullptr;
        }
        const AtspiRole role = atspi_accessible_get_role(parent.get(), nullptr);
        if (role == ATSPI_ROLE_APPLICATION || role == ATSPI_ROLE_DESKTOP_FRAME) {
            return node;
        }
        node = std::move(parent);
    }
    // After 64 steps without meeting such a parent, the answer is the same as for a failed read.
    return nullptr;
}

}  // namespace velmora::platform::atspi
