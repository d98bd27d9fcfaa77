/*
 * Turns UTF-8 into code points and one code point back into UTF-8. The decoder takes the sequence
 * length from the lead byte, gathers the continuation bytes, then checks the result. After a
 * failure it moves on by a single byte, so a valid character right behind a broken one is still
 * read. The encoder does no range check of its own.
 */
#include "text_insertion/utf8_code_points.h"

namespace velmora::text_insertion {

std::vector<char32_t> utf8_code_points(std::string_view text) {
    constexpr char32_t kReplacement = 0xFFFD;
    std::vector<char32_t> points;
    // Each byte yields at most one code point, so the vector never has to grow.
    points.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t point = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, point = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, point = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, point = lead & 0x07, minimum = 0x10000;
        } else {
            // Reached by a continuation byte without a lead, and by 0xF8 to 0xFF.
            points.push_back(kReplacement);
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text fails here, before its bytes are read: E2 82
        // alone gives two U+FFFD.
        bool valid = i + static_cast<std::size_t>(extra) < text.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
            } else {
                // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
                point = (point << 6) | (next & 0x3F);
            }
        }
        // Rejects overlong forms, surrogates and values past Unicode's end: C0 80 decodes to 0,
        // below the minimum 0x80.
        if (valid && extra > 0 &&
            (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))) {
            valid = false;
        }
        if (!valid) {
            points.push_back(kReplacement);
            ++i;
            continue;
        }
        points.push_back(point);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return points;
}

std::string utf8_encode(char32_t point) {
    std::string out;
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
    return out;
}

}  // namespace velmora::text_insertion
