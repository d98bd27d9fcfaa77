#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "text_insertion/keyboard.h"

namespace velmora::platform::atspi {

// Key events through XTest on this object's own X connection, so that letters, spaces and
// line breaks reach the server in the order they are sent. Each key is sent under a grab of the
// server, checked first against the modifiers held and the window kept to, so no other client's
// key or focus change comes between the check and the key. A character the keyboard layout
// lacks goes to a pool of spare key codes: X programs translate a key event with the keymap as
// they last read it, so a letter keeps its key code while later ones take the codes typed
// longest ago, and the letters of the notes are mapped from the start.
class X11UnicodeKeys {
  public:
    // Null without an X display, the XTest extension or enough spare key codes.
    static std::unique_ptr<X11UnicodeKeys> open();
    // Maps the spare key codes back to nothing.
    ~X11UnicodeKeys();
    X11UnicodeKeys(const X11UnicodeKeys&) = delete;
    X11UnicodeKeys& operator=(const X11UnicodeKeys&) = delete;

    // A key code's press or release, as it stands in the layout.
    std::expected<void, std::string> send_key(unsigned key_code, bool down);
    // Press and release of the key that gives the character: the layout's own key (with Shift
    // where it is the shifted symbol) or a spare key code mapped to it.
    std::expected<void, std::string> type(char32_t character);
    // Whether a modifier key (Shift, Control, Alt, AltGr, Super; not a lock) is down now, on any
    // keyboard: a user's held key combines with the events sent here.
    bool modifiers_held();
    // Sends a release of every modifier key down now.
    std::expected<void, std::string> release_modifiers();
    // The top-level window that takes key presses now (the one under the pointer where the focus
    // follows it), and its title.
    std::expected<text_insertion::FocusedWindow, std::string> input_focus();
    // Keys go out only while `window` takes them (0: any window), as Keyboard::keep_keys_to says.
    // A key press or character goes out only while no modifier key but this object's own is
    // down, whatever the window.
    void keep_keys_to(std::uint64_t window);

    struct State;
    // Made by open().
    explicit X11UnicodeKeys(std::unique_ptr<State> state);

  private:
    std::unique_ptr<State> state_;
};

}  // namespace velmora::platform::atspi
