#include "platform/linux/atspi/atspi_keyboard.h"

#include <fmt/format.h>

#include "text_insertion/utf8_code_points.h"

// Xlib last: its macros (None, Status, Bool) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace velmora::platform::atspi {
namespace {

using text_insertion::Key;

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

std::size_t key_index(Key key) {
    return static_cast<std::size_t>(key);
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

std::expected<void, std::string> AtspiKeyboard::can_reach_focus() {
    return {};
}

std::expected<void, std::string> AtspiKeyboard::type_character(char32_t character) {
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
