#include "common/unicode_lowercase.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace velmora {

std::string lowercase_full(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale: no Turkish or Lithuanian special rules, whatever the process runs under.
    unicode.toLower(icu::Locale::getRoot());
    std::string lowered;
    unicode.toUTF8String(lowered);
    return lowered;
}

}  // namespace velmora
