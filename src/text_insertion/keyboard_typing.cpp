#include "text_insertion/keyboard_typing.h"

#include <fmt/format.h>

#include <vector>

#include "text_insertion/uia_log.h"
#include "text_insertion/utf8_code_points.h"

namespace velmora::text_insertion {
namespace {

using namespace std::chrono_literals;

// One key or character to send, and the position (from 1) of the character of the text it
// stands for.
struct Stroke {
    char32_t character;
    std::size_t position;
};

bool is_line_break(char32_t character) {
    return character == U'\n' || character == U'\r';
}

std::vector<Stroke> strokes_for(const std::vector<char32_t>& characters, LineBreaks breaks) {
    std::vector<Stroke> strokes;
    strokes.reserve(characters.size());
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const char32_t character = characters[i];
        const std::size_t position = i + 1;
        if (!is_line_break(character)) {
            strokes.push_back({character == U'\t' ? U' ' : character, position});
            continue;
        }
        if (breaks == LineBreaks::Enter) {
            // A CR LF pair is one line break (its LF sends it); a lone CR is one too.
            const bool crlf =
                character == U'\r' && i + 1 < characters.size() && characters[i + 1] == U'\n';
            if (!crlf) {
                strokes.push_back({U'\n', position});
            }
        } else if (i == 0 || !is_line_break(characters[i - 1])) {
            strokes.push_back({U' ', position});
        }
    }
    return strokes;
}

std::expected<void, std::string> tap(Keyboard& keyboard, Key key) {
    if (auto pressed = keyboard.press(key); !pressed) {
        return pressed;
    }
    return keyboard.release(key);
}

std::expected<void, std::string> send_character(Keyboard& keyboard, char32_t character) {
    switch (character) {
        case U' ':
            return tap(keyboard, Key::Space);
        case U'\n':
            return tap(keyboard, Key::Enter);
        default:
            return keyboard.type_character(character);
    }
}

}  // namespace

std::expected<void, std::string> type_text_with_keyboard(std::string_view text, LineBreaks breaks,
                                                         Keyboard& keyboard, Clock& clock) {
    const auto log = uia_log();
    const auto characters = utf8_code_points(text);
    // The text is clinical: only its size reaches the log.
    log->info("📝 [TEXT] 🔄 Sending text via keyboard simulation (length: {})", text.size());

    auto ctrl_end = keyboard.press(Key::Control);
    if (ctrl_end) {
        ctrl_end = tap(keyboard, Key::End);
    }
    // Never leave Control held down, whatever failed before.
    auto released = keyboard.release(Key::Control);
    if (!ctrl_end || !released) {
        return std::unexpected(fmt::format("Failed to send Ctrl+End: {}",
                                           !ctrl_end ? ctrl_end.error() : released.error()));
    }
    clock.sleep_for(50ms);
    if (auto blank = tap(keyboard, Key::Space); !blank) {
        return std::unexpected(fmt::format("Failed to send the leading blank: {}", blank.error()));
    }
    clock.sleep_for(10ms);

    const std::size_t count = characters.size();
    for (const auto& stroke : strokes_for(characters, breaks)) {
        log->debug("📝 [TEXT] Sending character {}/{}", stroke.position, count);
        if (auto typed = send_character(keyboard, stroke.character); !typed) {
            return std::unexpected(fmt::format("Failed to type character {}/{}: {}",
                                               stroke.position, count, typed.error()));
        }
        clock.sleep_for(20ms);
    }
    log->info("📝 [TEXT] ✅ Keyboard simulation completed");
    return {};
}

}  // namespace velmora::text_insertion
