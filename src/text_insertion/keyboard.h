#pragma once

#include <cstdint>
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

// The window that takes key presses: 0 for none.
struct FocusedWindow {
    std::uint64_t window = 0;
    std::string title;
    friend bool operator==(const FocusedWindow&, const FocusedWindow&) = default;
};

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
    // The window that takes key presses now (the top-level window with the keyboard input
    // focus), as a number that tells windows apart, and its title.
    virtual std::expected<FocusedWindow, std::string> input_focus() = 0;
    // From now on each key press and character goes out only while `window` (from input_focus;
    // 0: any) takes key presses; otherwise it is not sent and fails, naming the window that has
    // the focus. Where the keyboard can tell, a key press or character also goes out only while
    // the user holds no modifier key (the keyboard's own Control of Control+End, or Shift of a
    // capital, do not count), else it fails unsent: both are checked at the moment it is sent.
    virtual std::expected<void, std::string> keep_keys_to(std::uint64_t window) = 0;
};

}  // namespace velmora::text_insertion
