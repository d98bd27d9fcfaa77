#include "text_insertion/keyboard_typing.h"

#include <fmt/format.h>

#include <vector>

#include "text_insertion/polling.h"
#include "text_insertion/uia_log.h"
#include "text_insertion/utf8_code_points.h"

namespace velmora::text_insertion {
namespace {

using namespace std::chrono_literals;

// How long a modifier the user holds is waited for before it is released for them: a key
// pressed at the moment the note goes in is let go within a moment.
constexpr std::chrono::milliseconds kModifierPatience{1000};
constexpr std::chrono::milliseconds kModifierPause{50};
// A key the keyboard held back because a modifier went down just before it is sent again, after
// the modifier was waited out, at most this many times.
constexpr int kHeldBackRetries = 3;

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

// Waits a moment for the user's modifiers to be let go, then releases those still held.
std::expected<void, std::string> clear_modifiers(Keyboard& keyboard, Clock& clock,
                                                 const std::stop_token& stop) {
    auto held = keyboard.modifiers_held();
    if (!held || !*held) {
        return {};
    }
    uia_log()->info("📝 [TEXT] A modifier key is held; waiting for its release");
    const auto waited = poll_until(clock, stop, kModifierPatience, kModifierPause, [&] {
        held = keyboard.modifiers_held();
        return !held || !*held;
    });
    if (waited == PollEnd::Stopped) {
        return std::unexpected(std::string("the program is ending"));
    }
    if (held && *held) {
        uia_log()->info("📝 [TEXT] Modifier keys still held; releasing them before typing on");
        if (auto released = keyboard.release_modifiers(); !released) {
            return std::unexpected(
                fmt::format("Could not release the modifier keys held: {}", released.error()));
        }
        // A key the desktop does not let go of (one held on another keyboard) would make
        // shortcuts of the note's keys.
        if (held = keyboard.modifiers_held(); held && *held) {
            return std::unexpected(std::string("a modifier key stayed held"));
        }
    }
    return {};
}

// Sends the stroke; a key held back because a modifier went down at that moment is sent again
// once the modifier is let go.
std::expected<void, std::string> send_unmodified(Keyboard& keyboard, char32_t character,
                                                 Clock& clock, const std::stop_token& stop) {
    for (int attempt = 0;; ++attempt) {
        auto sent = send_character(keyboard, character);
        if (sent || attempt == kHeldBackRetries) {
            return sent;
        }
        const auto held = keyboard.modifiers_held();
        if (!held || !*held) {
            return sent;
        }
        if (auto cleared = clear_modifiers(keyboard, clock, stop); !cleared) {
            return cleared;
        }
    }
}

}  // namespace

std::string typed_form(std::string_view text, LineBreaks breaks) {
    std::string typed;
    for (const auto& stroke : strokes_for(utf8_code_points(text), breaks)) {
        typed += utf8_encode(stroke.character);
    }
    return typed;
}

std::expected<void, TypingStop> type_text_with_keyboard(std::string_view text, LineBreaks breaks,
                                                        Keyboard& keyboard, Clock& clock,
                                                        std::stop_token stop,
                                                        const BeforeKey& before_key) {
    const auto log = uia_log();
    const auto characters = utf8_code_points(text);
    const std::size_t count = characters.size();
    // The text is clinical: only its size reaches the log.
    log->info("📝 [TEXT] 🔄 Sending text via keyboard simulation (length: {})", text.size());
    bool keys_sent = false;
    std::size_t keys = 0;
    const auto stopped = [&](std::size_t sent, std::string reason) {
        return std::unexpected(TypingStop{std::move(reason), sent, count, keys_sent, keys});
    };
    const auto ready = [&](std::size_t sent) -> std::expected<void, std::string> {
        if (auto checked = before_key(sent); !checked) {
            return checked;
        }
        return clear_modifiers(keyboard, clock, stop);
    };

    if (auto checked = ready(0); !checked) {
        return stopped(0, std::move(checked.error()));
    }
    keys_sent = true;
    if (auto blank = send_unmodified(keyboard, U' ', clock, stop); !blank) {
        return stopped(0, fmt::format("Failed to send the leading blank: {}", blank.error()));
    }
    keys = 1;
    if (!clock.sleep_for(10ms, stop)) {
        return stopped(0, "Typing stopped: the program is ending");
    }
    std::size_t sent = 0;
    for (const auto& stroke : strokes_for(characters, breaks)) {
        if (auto checked = ready(sent); !checked) {
            return stopped(sent, std::move(checked.error()));
        }
        log->debug("📝 [TEXT] Sending character {}/{}", stroke.position, count);
        if (auto typed = send_unmodified(keyboard, stroke.character, clock, stop); !typed) {
            return stopped(sent, fmt::format("Failed to type character {}/{}: {}", stroke.position,
                                             count, typed.error()));
        }
        sent = stroke.position;
        ++keys;
        if (!clock.sleep_for(20ms, stop)) {
            return stopped(sent, "Typing stopped: the program is ending");
        }
    }
    log->info("📝 [TEXT] ✅ Keyboard simulation completed");
    return {};
}

}  // namespace velmora::text_insertion
