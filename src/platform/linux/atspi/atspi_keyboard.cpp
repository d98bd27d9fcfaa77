#include "platform/linux/atspi/atspi_keyboard.h"

#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "text_insertion/utf8_code_points.h"

// Xlib last: its macros (None, Status, Bool) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace velmora::platform::atspi {
namespace {

using text_insertion::Key;

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

std::size_t key_index(Key key) {
    return static_cast<std::size_t>(key);
}

struct ScreenResourcesFree {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};

struct OutputInfoFree {
    void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};

// XWayland names its screen outputs XWAYLAND0, XWAYLAND1, ...
bool is_xwayland(Display* display) {
    int event_base = 0;
    int error_base = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base)) {
        return false;
    }
    std::unique_ptr<XRRScreenResources, ScreenResourcesFree> resources(
        XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display)));
    if (!resources) {
        return false;
    }
    for (int i = 0; i < resources->noutput; ++i) {
        std::unique_ptr<XRROutputInfo, OutputInfoFree> output(
            XRRGetOutputInfo(display, resources.get(), resources->outputs[i]));
        if (output && std::string_view(output->name, output->nameLen).starts_with("XWAYLAND")) {
            return true;
        }
    }
    return false;
}

// xcb for the focus window: a window that goes away meanwhile is an error value here, where
// Xlib's default error handler would end the process.
struct ConnectionClose {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> owned(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

// A window that holds the focus without being a program's window: the stand-in that GNOME's
// and KDE's window managers focus while a Wayland program is active (input-only, or off the
// screen), or one already gone.
bool is_focus_stand_in(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window) {
    const auto attributes = owned(xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr));
    const auto geometry =
        owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    const auto at = owned(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
    const auto screen =
        owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), nullptr));
    if (!attributes || !geometry || !at || !screen) {
        return true;
    }
    if (attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
        return true;
    }
    return at->dst_x + geometry->width <= 0 || at->dst_y + geometry->height <= 0 ||
           at->dst_x >= screen->width || at->dst_y >= screen->height;
}

}  // namespace

AtspiKeyboard::AtspiKeyboard(std::shared_ptr<AtspiApartment> apartment)
    : apartment_(std::move(apartment)) {
    std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
    if (!display) {
        return;
    }
    const std::array<std::pair<Key, KeySym>, 6> keys = {{{Key::Control, XK_Control_L},
                                                         {Key::Shift, XK_Shift_L},
                                                         {Key::End, XK_End},
                                                         {Key::Space, XK_space},
                                                         {Key::Enter, XK_Return},
                                                         {Key::Tab, XK_Tab}}};
    for (const auto& [key, symbol] : keys) {
        key_codes_[key_index(key)] = XKeysymToKeycode(display.get(), symbol);
    }
    x11_keys_ = X11UnicodeKeys::open();
}

std::expected<void, std::string> AtspiKeyboard::press(Key key) {
    return send_key(key, true);
}

std::expected<void, std::string> AtspiKeyboard::release(Key key) {
    return send_key(key, false);
}

std::expected<void, std::string> AtspiKeyboard::send_key(Key key, bool down) {
    const int code = key_codes_[key_index(key)];
    if (code == 0) {
        return std::unexpected(fmt::format("No key code for {}", key_name(key)));
    }
    // On the connection that types the characters, so a Space stays between its words.
    if (x11_keys_) {
        if (auto sent = x11_keys_->send_key(static_cast<unsigned>(code), down); !sent) {
            return std::unexpected(
                fmt::format("Could not send {}: {}", key_name(key), sent.error()));
        }
        return {};
    }
    std::expected<void, std::string> sent;
    auto ran = apartment_->run([&] {
        ErrorSlot error;
        if (!atspi_generate_keyboard_event(
                code, nullptr, down ? ATSPI_KEY_PRESS : ATSPI_KEY_RELEASE, error.out())) {
            sent = std::unexpected(
                fmt::format("Could not send {}: {}", key_name(key), error.message()));
        }
    });
    if (!ran) {
        return std::unexpected(text_insertion::error_text(ran.error()));
    }
    return sent;
}

// Key events are X11 events: they reach X programs only. On XWayland, while a Wayland program
// is active, the X focus is nobody's (None, PointerRoot or the window manager's stand-in).
std::expected<void, std::string> AtspiKeyboard::can_reach_focus() {
    int screen_number = 0;
    std::unique_ptr<xcb_connection_t, ConnectionClose> connection(
        xcb_connect(nullptr, &screen_number));
    if (xcb_connection_has_error(connection.get()) != 0) {
        return std::unexpected("Key presses cannot be sent: no X11 display");
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    const auto focus = owned(xcb_get_input_focus_reply(
        connection.get(), xcb_get_input_focus(connection.get()), nullptr));
    const bool reachable = [&] {
        if (!focus || focus->focus == XCB_NONE || screens.rem == 0) {
            return false;
        }
        // PointerRoot sends keys to the X window under the pointer: on an X11 desktop without a
        // window manager that is how programs get them; on XWayland it is no program's focus.
        if (focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
            std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
            return display && !is_xwayland(display.get());
        }
        return !is_focus_stand_in(connection.get(), screens.data->root, focus->focus);
    }();
    if (!reachable) {
        return std::unexpected("Key presses cannot reach the focused program (not an X11 window)");
    }
    return {};
}

// Without an X connection of its own, the registry daemon's keys come with no way to tell.
std::expected<bool, std::string> AtspiKeyboard::modifiers_held() {
    return x11_keys_ && x11_keys_->modifiers_held();
}

std::expected<void, std::string> AtspiKeyboard::release_modifiers() {
    if (!x11_keys_) {
        return {};
    }
    return x11_keys_->release_modifiers();
}

// Without an X connection of its own nothing tells the window, and nothing can hold keys back.
std::expected<text_insertion::FocusedWindow, std::string> AtspiKeyboard::input_focus() {
    if (!x11_keys_) {
        return text_insertion::FocusedWindow{};
    }
    return x11_keys_->input_focus();
}

std::expected<void, std::string> AtspiKeyboard::keep_keys_to(std::uint64_t window) {
    if (x11_keys_) {
        x11_keys_->keep_keys_to(window);
    }
    return {};
}

std::expected<void, std::string> AtspiKeyboard::type_character(char32_t character) {
    // Control characters have no keysym of their own; the daemon knows what to do with them.
    const bool control = character < 0x20 || (character >= 0x7f && character < 0xa0);
    if (x11_keys_ && !control) {
        if (auto typed = x11_keys_->type(character); !typed) {
            return std::unexpected(fmt::format("Could not type U+{:04X}: {}",
                                               static_cast<std::uint32_t>(character),
                                               typed.error()));
        }
        return {};
    }
    const auto text = text_insertion::utf8_encode(character);
    std::expected<void, std::string> typed;
    auto ran = apartment_->run([&] {
        ErrorSlot error;
        if (!atspi_generate_keyboard_event(0, text.c_str(), ATSPI_KEY_STRING, error.out())) {
            typed = std::unexpected(fmt::format("Could not type U+{:04X}: {}",
                                                static_cast<std::uint32_t>(character),
                                                error.message()));
        }
    });
    if (!ran) {
        return std::unexpected(text_insertion::error_text(ran.error()));
    }
    return typed;
}

}  // namespace velmora::platform::atspi
