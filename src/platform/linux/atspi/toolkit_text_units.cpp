#include "platform/linux/atspi/toolkit_text_units.h"

namespace velmora::platform::atspi {

ToolkitTextUnits toolkit_text_units(std::string_view toolkit_name) {
    if (toolkit_name == "Qt") {
        return {TextUnit::Utf16CodeUnit, TextUnit::Utf16CodeUnit};
    }
    if (toolkit_name == "gtk" || toolkit_name == "GTK" || toolkit_name == "GAIL" ||
        toolkit_name == "VCL" || toolkit_name == "Gecko") {
        return {TextUnit::Byte, TextUnit::CodePoint};
    }
    return {};
}

std::size_t length_in(TextUnit unit, std::string_view text) {
    if (unit == TextUnit::Byte) {
        return text.size();
    }
    std::size_t length = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Every byte but a continuation byte starts a code point; one of four bytes (beyond
        // the Basic Multilingual Plane) is two UTF-16 code units.
        if ((byte & 0xC0) != 0x80) {
            ++length;
        }
        if (unit == TextUnit::Utf16CodeUnit && byte >= 0xF0) {
            ++length;
        }
    }
    return length;
}

}  // namespace velmora::platform::atspi
