#pragma once

#include <array>
#include <memory>

#include "platform/linux/atspi/atspi_apartment.h"
#include "platform/linux/atspi/x11_unicode_keys.h"
#include "text_insertion/keyboard.h"

namespace velmora::platform::atspi {

// Key events through XTest on the keyboard's own X connection (see X11UnicodeKeys), or through
// the AT-SPI registry daemon where that cannot be had. The daemon remaps one spare key code for
// every character the layout lacks, which programs that read the keymap late (Chromium) see
// already holding the next character.
class AtspiKeyboard final : public text_insertion::Keyboard {
  public:
    explicit AtspiKeyboard(std::shared_ptr<AtspiApartment> apartment);

    std::expected<void, std::string> press(text_insertion::Key key) override;
    std::expected<void, std::string> release(text_insertion::Key key) override;
    std::expected<void, std::string> type_character(char32_t character) override;
    std::expected<void, std::string> can_reach_focus() override;
    std::expected<bool, std::string> modifiers_held() override;
    std::expected<void, std::string> release_modifiers() override;
    std::expected<text_insertion::FocusedWindow, std::string> input_focus() override;
    std::expected<void, std::string> keep_keys_to(std::uint64_t window) override;

  private:
    std::expected<void, std::string> send_key(text_insertion::Key key, bool down);

    std::shared_ptr<AtspiApartment> apartment_;
    // X key codes of the named keys, 0 where the layout has none.
    std::array<int, 6> key_codes_{};
    // Null without XTest or spare key codes.
    std::unique_ptr<X11UnicodeKeys> x11_keys_;
};

}  // namespace velmora::platform::atspi
