#include "text_insertion/keyboard_typing.h"

#include <fmt/format.h>

#include "text_insertion/uia_log.h"
#include "text_insertion/utf8_code_points.h"

namespace velmora::text_insertion {
namespace {

using namespace std::chrono_literals;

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
        case U'\t':
            return tap(keyboard, Key::Tab);
        default:
            return keyboard.type_character(character);
    }
}

}  // namespace

std::expected<void, std::string> type_text_with_keyboard(std::string_view text, Keyboard& keyboard,
                                                         Clock& clock) {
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
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t character = characters[i];
        log->debug("📝 [TEXT] Sending character {}/{}", i + 1, count);
        // A CR LF pair is one line break; a lone CR is one too.
        const bool crlf = character == U'\r' && i + 1 < count && characters[i + 1] == U'\n';
        if (!crlf) {
            const char32_t sent = character == U'\r' ? U'\n' : character;
            if (auto typed = send_character(keyboard, sent); !typed) {
                return std::unexpected(
                    fmt::format("Failed to type character {}/{}: {}", i + 1, count, typed.error()));
            }
        }
        clock.sleep_for(20ms);
    }
    log->info("📝 [TEXT] ✅ Keyboard simulation completed");
    return {};
}

}  // namespace velmora::text_insertion
