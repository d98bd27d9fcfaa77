#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "text_insertion/keyboard.h"

namespace velmora::text_insertion {

// Types the text at the end of the focused field: Ctrl+End, one blank, then every character
// (line breaks as Enter, tabs as Tab, any other character as itself). Fails as soon as a key
// or character cannot be produced, naming its position.
std::expected<void, std::string> type_text_with_keyboard(std::string_view text, Keyboard& keyboard,
                                                         Clock& clock);

}  // namespace velmora::text_insertion
