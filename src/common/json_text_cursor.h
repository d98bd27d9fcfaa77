#pragma once

// Positions in a document text while the event parser reads it.

#include <cstddef>
#include <string_view>

namespace velmora::json::detail {

inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_space(text[at])) {
        ++at;
    }
    return at;
}

// The kind of the last token reported, which decides what may separate it from the next.
enum class Last { Nothing, OpenObject, OpenArray, Key, Value };

// How far the parser has read, kept up to date by CountingIterator and SaxBridge.
struct Cursor {
    std::string_view text;
    std::size_t consumed = 0;      // bytes handed to the parser
    bool reached_end = false;      // the parser asked for a byte past the end
    std::size_t token_end = 0;     // end of the token being reported
    std::size_t previous_end = 0;  // end of the last token reported
    Last last = Last::Nothing;

    // First byte of the token after the last one reported, past the separator the grammar
    // puts between them.
    std::size_t token_begin() const {
        auto at = skip_space(text, previous_end);
        if (at < text.size() &&
            ((last == Last::Key && text[at] == ':') || (last == Last::Value && text[at] == ','))) {
            at = skip_space(text, at + 1);
        }
        return at;
    }
};

}  // namespace velmora::json::detail
