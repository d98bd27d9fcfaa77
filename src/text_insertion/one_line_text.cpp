/*
 * Copies the text byte by byte in one pass: "a\r\n\nb" gives "a b", while two tabs in a row give
 * two blanks.
 */
#include "text_insertion/one_line_text.h"

namespace velmora::text_insertion {

std::string one_line_text(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    bool in_break = false;
    for (const char c : text) {
        const bool is_break = c == '\n' || c == '\r';
        if (!is_break || !in_break) {
            line.push_back(is_break || c == '\t' ? ' ' : c);
        }
        in_break = is_break;
    }
    return line;
}

}  // namespace velmora::text_insertion
