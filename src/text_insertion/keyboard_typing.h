#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "text_insertion/keyboard.h"

namespace velmora::text_insertion {

// How line breaks reach the field: Enter only where the field takes line breaks; in a field of
// one line Enter would submit its form mid-note, so each run of breaks becomes one blank.
enum class LineBreaks { Enter, Blank };

// The text as typing hands it to the field: line breaks as `breaks` says (a CR LF pair being
// one break), tabs as a blank, every other character as itself.
std::string typed_form(std::string_view text, LineBreaks breaks);

// Typing that stopped: why, and how many of the text's characters had gone out by then.
struct TypingStop {
    std::string reason;
    std::size_t sent = 0;
    std::size_t count = 0;
    // Some key went out (the leading blank at least).
    bool keys_sent = false;
    // How many characters of the typed form, the leading blank included, went out.
    std::size_t keys = 0;
};

// Asked before each key with the number of the text's characters sent so far; an error stops
// the typing with that reason.
using BeforeKey = std::function<std::expected<void, std::string>(std::size_t sent)>;

// Types one blank, then the text in its typed form, at the caret of the focused field. Before
// every key a modifier the user holds is waited out for a moment, then released, so that it
// cannot turn the key into a shortcut or change its character; a key the keyboard held back for
// a modifier pressed just then is sent again once it is let go. Stops when a modifier stays
// held, when a key or character cannot be produced (naming its position in the text), when
// `before_key` says so, or when `stop` is requested.
std::expected<void, TypingStop> type_text_with_keyboard(std::string_view text, LineBreaks breaks,
                                                        Keyboard& keyboard, Clock& clock,
                                                        std::stop_token stop,
                                                        const BeforeKey& before_key);

}  // namespace velmora::text_insertion
