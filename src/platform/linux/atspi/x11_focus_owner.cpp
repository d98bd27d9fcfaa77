/*
 * Finds the process behind the active X11 window over a short-lived xcb connection opened for each
 * call. The root window's _NET_ACTIVE_WINDOW is asked first; without a usable value there, the
 * input focus is read and climbed to its top-level window. Either window then goes to the same
 * process id lookup. Replies are held by owning pointers, and a missing reply ends that step with
 * an empty result.
 */
#include "platform/linux/atspi/x11_focus_owner.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace velmora::platform::atspi {
namespace {

// xcb: a window that goes away meanwhile is an error value, not the end of the process.
struct ConnectionClose {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

template <typename Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
    // xcb allocates replies with malloc, so they must be released with free, not delete.
    return {reply, &std::free};
}

xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
    // The 1 asks for an existing atom only. If the name was never interned, no window can have
    // such a property, and cardinal turns XCB_ATOM_NONE into no value.
    const auto reply = owned(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The first 32-bit value of a window's property; none without one.
std::optional<std::uint32_t> cardinal(xcb_connection_t* connection, xcb_window_t window,
                                      xcb_atom_t property, xcb_atom_t type) {
    if (property == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    // The length 1 counts 32-bit units, so at most four bytes come back.
    const auto reply = owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

// The window's process id; for a window manager's frame, its client's (a child of the frame).
std::optional<pid_t> process_of(xcb_connection_t* connection, xcb_window_t window,
                                xcb_atom_t pid_atom) {
    // A process id of 0 counts as absent, so the children are tried next.
    if (auto pid = cardinal(connection, window, pid_atom, XCB_ATOM_CARDINAL); pid && *pid) {
        return static_cast<pid_t>(*pid);
    }
    const auto tree =
        owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree) {
        return std::nullopt;
    }
    // This array lies inside the reply, so tree must outlive the loop.
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    // Only direct children are searched, and the first with a nonzero id wins.
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        if (auto pid = cardinal(connection, children[i], pid_atom, XCB_ATOM_CARDINAL);
            pid && *pid) {
            return static_cast<pid_t>(*pid);
        }
    }
    return std::nullopt;
}

// The child of the root that holds `window`.
xcb_window_t top_level(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window) {
    for (int depth = 0; depth < 64 && window != XCB_NONE; ++depth) {
        const auto tree =
            owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
        if (!tree) {
            return XCB_NONE;
        }
        // For root > frame > client > input, starting at input climbs two steps and returns frame.
        if (tree->parent == root || tree->parent == XCB_NONE) {
            return window;
        }
        window = tree->parent;
    }
    return XCB_NONE;
}

}  // namespace

std::optional<pid_t> x11_active_window_process() {
    int screen_number = 0;
    std::unique_ptr<xcb_connection_t, ConnectionClose> held(xcb_connect(nullptr, &screen_number));
    xcb_connection_t* connection = held.get();
    // xcb_connect returns a connection object even on failure, so the error is read from it, and
    // it still has to be disconnected.
    if (xcb_connection_has_error(connection) != 0) {
        return std::nullopt;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the display's default screen: with screen_number 1, one advance reaches the second
    // root.
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return std::nullopt;
    }
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t pid_atom = atom(connection, "_NET_WM_PID");
    // A window manager names the active window itself.
    if (auto active =
            cardinal(connection, root, atom(connection, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        active && *active != XCB_NONE) {
        // Once an active window is named, its answer is final: a missing process id does not lead
        // on to the focus lookup.
        return process_of(connection, *active, pid_atom);
    }
    const auto focus =
        owned(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!focus || focus->focus == XCB_NONE || focus->focus == root) {
        return std::nullopt;
    }
    // PointerRoot is a special value, not a real window, so it must be replaced before top_level
    // queries it.
    xcb_window_t window = focus->focus;
    // PointerRoot: the keys go to the window under the pointer.
    if (window == XCB_INPUT_FOCUS_POINTER_ROOT) {
        const auto pointer = owned(
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr));
        if (!pointer || pointer->child == XCB_NONE) {
            return std::nullopt;
        }
        window = pointer->child;
    }
    // The focus may sit on a nested child, while process_of looks only at the given window and one
    // level below.
    const xcb_window_t window_top = top_level(connection, root, window);
    if (window_top == XCB_NONE) {
        return std::nullopt;
    }
    return process_of(connection, window_top, pid_atom);
}

}  // namespace velmora::platform::atspi
