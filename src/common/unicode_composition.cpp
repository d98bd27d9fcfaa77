/*
 * Puts UTF-8 text into composed form, with a byte scan deciding first whether ICU is needed. Text
 * the scan accepts comes back unchanged. Other text is normalized into a second string, and the
 * input is returned instead when ICU reports a failure.
 */
#include "common/unicode_composition.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora {

bool surely_composed(std::string_view text) {
    const auto* at = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* const end = at + text.size();
    while (at != end) {
        const std::uint8_t lead = *at;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        // The length is tested first, so a lead byte at the very end of the text never makes at[1]
        // read past it.
        if (end - at < 2 || (at[1] & 0xC0) != 0x80) {
            return false;
        }
        // C2..CB: U+0080..U+02FF. D0, D1, D3: U+0400..U+047F and U+04C0..U+04FF. D2:
        // U+0480..U+04BF, whose 83..89 are the marks.
        const bool below_marks = lead >= 0xC2 && lead <= 0xCB;
        const bool cyrillic = lead == 0xD0 || lead == 0xD1 || lead == 0xD3 ||
                              (lead == 0xD2 && (at[1] < 0x83 || at[1] > 0x89));
        // "é" (C3 A9) passes and the scan moves on two bytes; U+030C (CC 8C) has a lead outside
        // both ranges, so the scan gives up there.
        if (!below_marks && !cyrillic) {
            return false;
        }
        at += 2;
    }
    return true;
}

std::string composed(std::string text) {
    // The library counts in 32 bits; no text the program handles comes near that.
    if (surely_composed(text) || text.size() > static_cast<std::size_t>(INT32_MAX)) {
        return text;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    nfc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())),
                       sink, nullptr, status);
    return U_SUCCESS(status) ? out : text;
}

}  // namespace velmora
