#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::platform::atspi {

// What a length or a count of text counts.
enum class TextUnit { Byte, Utf16CodeUnit, CodePoint };

// How an application's accessibility bridge reads text lengths, told by its toolkit's name on
// the accessibility bus.
struct ToolkitTextUnits {
    // The length given with text to insert. Bridges read as many of these as it says, whatever
    // the text holds: one that counts larger units than the text has reads past its end.
    TextUnit insert_length = TextUnit::CodePoint;
    // The field's character count and offsets.
    TextUnit character_count = TextUnit::CodePoint;
};

// Qt counts UTF-16 code units for both; GTK 3, LibreOffice and Gecko take the length in bytes
// (Gecko reads the text up to its end whatever the length). A toolkit not known here gets the
// count in code points, which no reading takes past the text's end.
ToolkitTextUnits toolkit_text_units(std::string_view toolkit_name);

// The length of UTF-8 `text` in `unit`.
std::size_t length_in(TextUnit unit, std::string_view text);

}  // namespace velmora::platform::atspi
