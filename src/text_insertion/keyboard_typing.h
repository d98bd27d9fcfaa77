#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "text_insertion/keyboard.h"

namespace velmora::text_insertion {

// How line breaks reach the field: Enter only where the field takes line breaks; in a field of
// one line Enter would submit its form mid-note, so each run of breaks becomes one blank.
enum class LineBreaks { Enter, Blank };

// Types the text at the end of the focused field: Ctrl+End, one blank, then every character
// (line breaks as `breaks` says, a CR LF pair being one break; tabs as a blank, since Tab moves
// the focus out of the field; any other character as itself). Fails as soon as a key or
// character cannot be produced, naming its position in the text.
std::expected<void, std::string> type_text_with_keyboard(std::string_view text, LineBreaks breaks,
                                                         Keyboard& keyboard, Clock& clock);

}  // namespace velmora::text_insertion
