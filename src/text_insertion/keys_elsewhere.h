#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text_insertion/automation.h"
#include "text_insertion/field_read_back.h"
#include "text_insertion/keyboard.h"

namespace velmora::text_insertion {

// Keys go to the window that takes them as typing starts, and to no other, until typing ends.
class KeysKeptToWindow {
  public:
    explicit KeysKeptToWindow(Keyboard& keyboard);
    ~KeysKeptToWindow();
    KeysKeptToWindow(const KeysKeptToWindow&) = delete;
    KeysKeptToWindow& operator=(const KeysKeptToWindow&) = delete;

    // 0 when the window is not known.
    std::uint64_t window() const { return window_; }

  private:
    Keyboard& keyboard_;
    std::uint64_t window_ = 0;
};

// "; 3 characters went to 'Drugo'", when typing into the field stopped because the keys' place
// changed (another window took the input focus, or another element the focus): the keys sent
// (`keys`, of `addition`, which went in after `before`) that the field does not show went
// there. Keys the other element does not show either are told as such; "" while the field
// keeps the focus.
std::string keys_gone_elsewhere(const FieldReader& reader, TextPattern& pattern, Keyboard& keyboard,
                                std::uint64_t kept_window, const std::string& before,
                                const std::string& addition, std::size_t keys);

}  // namespace velmora::text_insertion
