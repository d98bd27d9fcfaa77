#pragma once

#include <array>
#include <memory>

#include "platform/linux/atspi/atspi_apartment.h"
#include "text_insertion/keyboard.h"

namespace velmora::platform::atspi {

// Key events through the AT-SPI registry daemon, which types any Unicode character (it maps a
// spare key code when the keyboard layout has none for it).
class AtspiKeyboard final : public text_insertion::Keyboard {
  public:
    explicit AtspiKeyboard(std::shared_ptr<AtspiApartment> apartment);

    std::expected<void, std::string> press(text_insertion::Key key) override;
    std::expected<void, std::string> release(text_insertion::Key key) override;
    std::expected<void, std::string> type_character(char32_t character) override;
    std::expected<void, std::string> can_reach_focus() override;

  private:
    std::expected<void, std::string> send_key(text_insertion::Key key, bool down);

    std::shared_ptr<AtspiApartment> apartment_;
    // X key codes of the named keys, 0 where the layout has none.
    std::array<int, 6> key_codes_{};
};

}  // namespace velmora::platform::atspi
