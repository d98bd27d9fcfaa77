#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace velmora::text_insertion {

enum class Key { Control, Shift, End, Space, Enter, Tab };

// "Control", "Shift", "End", "Space", "Enter", "Tab": for error texts and test journals.
constexpr std::string_view key_name(Key key) {
    switch (key) {
        case Key::Control:
            return "Control";
        case Key::Shift:
            return "Shift";
        case Key::End:
            return "End";
        case Key::Space:
            return "Space";
        case Key::Enter:
            return "Enter";
        case Key::Tab:
            return "Tab";
    }
    return "?";
}

// Simulated key presses, delivered to whatever has the keyboard focus.
class Keyboard {
  public:
    virtual ~Keyboard() = default;
    virtual std::expected<void, std::string> press(Key key) = 0;
    virtual std::expected<void, std::string> release(Key key) = 0;
    // Types one character of any script; fails when the desktop cannot produce it.
    virtual std::expected<void, std::string> type_character(char32_t character) = 0;
    // Fails, with the reason, when key presses cannot reach the program that holds the keyboard
    // focus (on a Wayland desktop they reach X11 programs only).
    virtual std::expected<void, std::string> can_reach_focus() = 0;
    // Whether the user holds a modifier key now (Shift, Control, Alt, AltGr, Super) that would
    // change the characters sent; locks (Caps Lock, Num Lock) do not count.
    virtual std::expected<bool, std::string> modifiers_held() = 0;
    // Sends a release of every modifier key held now, so that the next characters go out as
    // they are, as a typing tool that clears modifiers does.
    virtual std::expected<void, std::string> release_modifiers() = 0;
};

}  // namespace velmora::text_insertion
