#include "shell/gtk/x_focus.h"

#include <gdk/gdkx.h>

#include <memory>

namespace velmora::shell::gtk {
namespace {

struct XFreeDeleter {
    void operator()(::Window* children) const { XFree(children); }
};

// The parent of `window`; None at the root, or when the window is gone.
::Window parent_of(Display* display, ::Window window) {
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
        return None;
    }
    const std::unique_ptr<::Window, XFreeDeleter> owned(children);
    return parent == root ? None : parent;
}

}  // namespace

bool x_focus_within(Display* display, ::Window window) {
    GdkDisplay* gdk_display = gdk_x11_lookup_xdisplay(display);
    // The focus window may be destroyed while it is walked: an error then ends the walk.
    if (gdk_display != nullptr) {
        gdk_x11_display_error_trap_push(gdk_display);
    }
    ::Window focus = None;
    int revert_to = 0;
    XGetInputFocus(display, &focus, &revert_to);
    // Menus nest a few levels at most, windows inside a toplevel a few more.
    constexpr int kDeepest = 32;
    bool within = false;
    for (int depth = 0; depth < kDeepest && focus != None && focus != PointerRoot; ++depth) {
        if (focus == window) {
            within = true;
            break;
        }
        focus = parent_of(display, focus);
    }
    if (gdk_display != nullptr) {
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
    }
    return within;
}

}  // namespace velmora::shell::gtk
