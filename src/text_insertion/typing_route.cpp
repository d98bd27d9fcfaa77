#include "text_insertion/typing_route.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>

#include "text_insertion/field_reading.h"
#include "text_insertion/keyboard_typing.h"
#include "text_insertion/keys_elsewhere.h"
#include "text_insertion/polling.h"
#include "text_insertion/uia_log.h"

namespace velmora::text_insertion {
namespace {

using namespace std::chrono_literals;

// How long a field is given to take the focus, and to show its caret where it was put: a busy
// page applies both between its scripts' runs.
constexpr std::chrono::milliseconds kFocusPatience{1000};
constexpr std::chrono::milliseconds kCaretPatience{3000};
constexpr std::chrono::milliseconds kCaretPause{20};
// A caret asked for and not shown after this long is asked for again: the field's length may
// have changed meanwhile.
constexpr std::chrono::milliseconds kCaretAskAgain{500};
// How long the caret must go on showing at the end before keys go out.
constexpr std::chrono::milliseconds kCaretSettle{150};
// The field is asked whether it still has the focus at least every this many characters, and
// at once whenever a focus change has been told of.
constexpr std::size_t kFocusCheckEvery = 8;

bool at(const Caret& caret, std::size_t end) {
    return caret.offset == end && !caret.selection;
}

std::string field_name(Element& element) {
    return element.name().value_or("the field");
}

// Waits (within `patience`) until `done` answers true; false when it never did or the program
// is ending.
template <typename Done>
bool wait_for(const FieldReader& reader, std::chrono::milliseconds patience, Done&& done) {
    return poll_until(reader.clock, reader.stop, patience, kCaretPause, done) == PollEnd::Done;
}

std::expected<void, std::string> take_focus(const FieldReader& reader) {
    auto& element = reader.element;
    if (element.has_focus().value_or(false)) {
        return {};
    }
    uia_log()->info("📝 [TEXT] 🔄 Giving the field the focus...");
    if (auto focused = element.set_focus(); !focused) {
        return std::unexpected(
            fmt::format("The field did not take the focus: {}", error_text(focused.error())));
    }
    if (!wait_for(reader, kFocusPatience, [&] { return element.has_focus().value_or(false); })) {
        return std::unexpected(std::string("The field did not take the focus"));
    }
    uia_log()->info("📝 [TEXT] ✅ Element focused successfully");
    return {};
}

// Puts the caret at the end of the field's last paragraph (the field's own end where it has
// none) and waits until that paragraph shows it there, in its own offsets.
std::expected<void, std::string> caret_to_end(const FieldReader& reader, Keyboard& keyboard) {
    const auto log = uia_log();
    auto end = text_end(reader.element);
    if (!end) {
        return std::unexpected(
            fmt::format("The field does not show its end: {}", error_text(end.error())));
    }
    auto caret = end->pattern->caret();
    if (!caret) {
        // A field that has just taken the focus may not show a caret for a moment (Firefox).
        (void)wait_for(reader, kFocusPatience,
                       [&] { return (caret = end->pattern->caret()).has_value(); });
    }
    if (!caret) {
        return std::unexpected(
            fmt::format("The field does not show its caret: {}", error_text(caret.error())));
    }
    // Asked for even where the caret reads at the end already: a busy page's tree may still
    // show it where it was before the user's last click, which the page applies first; asked
    // for after that click, the caret ends where it is asked for.
    const bool read_at_end = at(*caret, end->offset);
    bool asked = false;
    const auto ask = [&] {
        if (auto set = end->pattern->set_caret(end->offset); set) {
            asked = true;
            return;
        }
        if (read_at_end) {
            return;
        }
        // Not one of the fields that take a caret position: Ctrl+End moves the caret without
        // touching the text.
        log->info("📝 [TEXT] The field refused a caret position; sending Ctrl+End");
        auto pressed = keyboard.press(Key::Control);
        if (pressed) {
            pressed = keyboard.press(Key::End);
        }
        if (pressed) {
            pressed = keyboard.release(Key::End);
        }
        (void)keyboard.release(Key::Control);
    };
    ask();
    auto asked_at = reader.clock.now();
    // Shown at the end twice, a while apart: the first reading may come from a tree the page
    // has not brought up to date yet, while an editor's own script moves the caret back.
    std::optional<std::chrono::steady_clock::time_point> seen_at_end;
    const bool shown = wait_for(reader, kCaretPatience, [&] {
        caret = end->pattern->caret();
        if (caret && at(*caret, end->offset)) {
            if (!seen_at_end) {
                seen_at_end = reader.clock.now();
            }
            return reader.clock.now() - *seen_at_end >= kCaretSettle;
        }
        seen_at_end.reset();
        if (caret && asked && reader.clock.now() - asked_at >= kCaretAskAgain) {
            // The field's text may have changed meanwhile: its end is found anew.
            if (auto found = text_end(reader.element); found) {
                end = std::move(found);
            }
            ask();
            asked_at = reader.clock.now();
        }
        return false;
    });
    if (!shown) {
        return std::unexpected(std::string("The field did not show its caret at its end"));
    }
    log->info("📝 [TEXT] ✅ The field shows its caret at its end");
    return {};
}

// Between keys: the field must still have the focus, asked of the field every few characters
// and at once when a focus change was told of.
BeforeKey focus_guard(const FieldReader& reader) {
    return [&reader, mark = reader.automation.focus_mark()](
               std::size_t sent) mutable -> std::expected<void, std::string> {
        const auto now = reader.automation.focus_mark();
        if (sent % kFocusCheckEvery != 0 && now && now == mark) {
            return {};
        }
        mark = now;
        auto focused = reader.element.has_focus();
        if (focused && *focused) {
            return {};
        }
        if (!focused || !reader.element.is_alive()) {
            return std::unexpected(std::string("the field is gone"));
        }
        auto elsewhere = reader.automation.focused_element();
        if (!elsewhere) {
            return std::unexpected(std::string("the field lost the focus"));
        }
        return std::unexpected(fmt::format("the field lost the focus to '{}'",
                                           (*elsewhere)->name().value_or("another element")));
    };
}

}  // namespace

std::expected<void, InsertionFailure> append_by_typing(const FieldReader& value_reader,
                                                       Keyboard& keyboard, std::string_view text) {
    const auto log = uia_log();
    // A reference gone stale with its connection (the helper died with an earlier call) is
    // found anew: the element focused now, when it is the same field.
    std::shared_ptr<Element> found;
    if (value_reader.element.is_stale()) {
        auto focused = value_reader.automation.focused_element();
        if (!focused || (*focused)->identity() != value_reader.element.identity()) {
            log->error("📝 [TEXT] ❌ The field no longer has the focus; nothing typed");
            return failed(std::string("The field no longer has the focus"));
        }
        found = std::move(*focused);
    }
    // Typed text is read back where keys show: the field's text.
    const FieldReader reader{value_reader.automation, found ? *found : value_reader.element,
                             value_reader.clock, value_reader.stop, ReadThrough::Text};
    auto& element = reader.element;
    auto pattern = element.text_pattern();
    if (!pattern) {
        log->error("📝 [TEXT] ❌ The field does not show its text; nothing typed");
        return failed(
            fmt::format("The field does not show its text: {}", error_text(pattern.error())));
    }
    log->info("📝 [TEXT] 🔄 Trying Text Pattern...");
    if (auto focused = take_focus(reader); !focused) {
        log->error("📝 [TEXT] ❌ {}", focused.error());
        return failed(std::move(focused.error()));
    }
    if (auto reach = keyboard.can_reach_focus(); !reach) {
        log->error("📝 [TEXT] ❌ Key presses cannot reach the focused program: {}", reach.error());
        return failed(fmt::format("Keys cannot reach the focused program: {}", reach.error()));
    }
    // From here on, keys go to this window only, and to no other that takes the focus meanwhile.
    const KeysKeptToWindow kept(keyboard);
    if (auto placed = caret_to_end(reader, keyboard); !placed) {
        log->error("📝 [TEXT] ❌ {}; nothing typed", placed.error());
        return failed(std::move(placed.error()));
    }
    // The earlier text as the read-back will read it.
    auto before = read_field(reader);
    if (!before) {
        return failed(
            fmt::format("The field does not show its text: {}", error_text(before.error())));
    }
    const auto breaks =
        element.is_multi_line().value_or(false) ? LineBreaks::Enter : LineBreaks::Blank;
    const std::string addition = " " + typed_form(text, breaks);
    // Keys that went out without the field showing the note: nothing more may go in.
    const auto partway = [&](std::string reason) {
        return std::unexpected(InsertionFailure{
            std::move(reason), UnresolvedInsertion{element.identity(), *before, std::nullopt, {}}});
    };
    // Named now: a field whose program closes meanwhile has no name to read.
    const auto name = field_name(element);
    auto typed = type_text_with_keyboard(text, breaks, keyboard, reader.clock, reader.stop,
                                         focus_guard(reader));
    if (!typed) {
        const auto& stop = typed.error();
        log->error("📝 [TEXT] ❌ Typing stopped after {} of {} characters: {}", stop.sent, stop.count,
                   stop.reason);
        if (!stop.keys_sent) {
            return failed(stop.reason);
        }
        return partway(
            fmt::format("Typing stopped after {} of the note's {} characters into '{}': {}{}",
                        stop.sent, stop.count, name, stop.reason,
                        keys_gone_elsewhere(reader, **pattern, keyboard, kept.window(), *before,
                                            addition, stop.keys)));
    }
    if (auto shown = confirm_addition(reader, *before, addition); !shown) {
        return partway(fmt::format("Typed text not confirmed in '{}': {}", name, shown.error()));
    }
    return {};
}

}  // namespace velmora::text_insertion
