/*
 * Translates a parser exception into the reader's message plus a position in the text.
 * syntax_fault() combines the library's description with the cursor: the token where parsing
 * stopped, the kind of token before it, and whether the input ran out. Its tests run from special
 * cases to general ones, so their order matters. Faults inside string literals go to
 * string_fault(). Both depend on the library's exact wording, so a change in its messages changes
 * the result.
 */
#include "common/json_syntax_faults.h"

#include <string_view>

#include "common/json_fault_messages.h"

namespace velmora::json::detail {
namespace {

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A fault inside a string literal, from the library's description of it.
std::string string_fault(const Cursor& cursor, std::string_view what) {
    const auto at = [&](std::string_view message, std::size_t offset) {
        return std::string(message) + position_text(cursor.text, offset);
    };
    // Tested first, so that input running out inside an escape also counts as an unfinished
    // string.
    if (cursor.reached_end || contains(what, "missing closing quote")) {
        return at("EOF while parsing a string", cursor.text.size());
    }
    if (contains(what, "control character")) {
        return at("control character (\\u0000-\\u001F) found while parsing a string",
                  cursor.consumed);
    }
    // The library's two surrogate messages each name both ranges, so the word "surrogate" in front
    // is what tells them apart.
    if (contains(what, "surrogate U+D800..U+DBFF")) {
        return at("lone leading surrogate in hex escape", cursor.consumed);
    }
    if (contains(what, "surrogate U+DC00..U+DFFF") || contains(what, "ill-formed UTF-8")) {
        return at("invalid unicode code point", cursor.consumed);
    }
    return at("invalid escape", cursor.consumed);
}

}  // namespace

std::string syntax_fault(const Cursor& cursor, const nlohmann::json::exception& error) {
    const std::string_view what = error.what();
    const auto size = cursor.text.size();
    const auto at = [&](std::string_view message, std::size_t offset) {
        return std::string(message) + position_text(cursor.text, offset);
    };
    // The parser must read one byte past a number to know it ended, unless the input ends there.
    // For `1e999,` six bytes are consumed and the number ends at 5.
    const auto number_end = cursor.reached_end ? cursor.consumed : cursor.consumed - 1;
    if (error.id == 406) {
        return at("number out of range", number_end);
    }
    const auto begin = cursor.token_begin();
    const bool at_end = begin >= size;
    const char first = at_end ? '\0' : cursor.text[begin];
    const auto peek = begin + 1;
    const bool digit = first >= '0' && first <= '9';
    // "01": the library reads two numbers where the reader sees one malformed one.
    if (digit && begin == cursor.previous_end && begin > 0 && cursor.text[begin - 1] == '0' &&
        cursor.last == Last::Value) {
        return at("invalid number", peek);
    }
    // Must come before the context tests, because this message also carries a "while parsing"
    // part.
    if (contains(what, "; expected end of input")) {
        return at("trailing characters", peek);
    }
    std::string_view context;
    if (const auto start = what.find("while parsing "); start != std::string_view::npos) {
        // 14 is the length of "while parsing ". The context runs up to the next " - ", or to the
        // end of the message without one, and is compared whole, so "object" does not match
        // "object key".
        const auto from = start + 14;
        context = what.substr(from, what.find(" - ", from) - from);
    }
    if (context == "object separator") {
        return at_end ? at("EOF while parsing an object", size) : at("expected `:`", peek);
    }
    if (context == "object") {
        return at_end ? at("EOF while parsing an object", size) : at("expected `,` or `}`", peek);
    }
    if (context == "array") {
        return at_end ? at("EOF while parsing a list", size) : at("expected `,` or `]`", peek);
    }
    if (context == "object key") {
        if (at_end) {
            // After `{` the object itself is unfinished; after a comma, as in `{"a":1,`, the
            // wording speaks of a value.
            return at(cursor.last == Last::OpenObject ? "EOF while parsing an object"
                                                      : "EOF while parsing a value",
                      size);
        }
        if (first == '"') {
            return string_fault(cursor, what);
        }
        // `{}` is valid, so a `}` where a key is due follows a comma.
        return at(first == '}' ? "trailing comma" : "key must be a string", peek);
    }
    // A value was expected.
    if (at_end) {
        return at(cursor.last == Last::OpenArray ? "EOF while parsing a list"
                                                 : "EOF while parsing a value",
                  size);
    }
    if (first == '"') {
        return string_fault(cursor, what);
    }
    if (first == '-' || digit) {
        return cursor.reached_end ? at("EOF while parsing a value", size)
                                  : at("invalid number", cursor.consumed);
    }
    if (first == 't' || first == 'f' || first == 'n') {
        return cursor.reached_end ? at("EOF while parsing a value", size)
                                  : at("expected ident", cursor.consumed);
    }
    // token_begin() has stepped over the comma: in `[1,]` it stands on the `]` at 3, and the
    // position given is 4.
    if (first == ']' && cursor.last == Last::Value) {
        return at("trailing comma", peek);
    }
    return at("expected value", peek);
}

}  // namespace velmora::json::detail
