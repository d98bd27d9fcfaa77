#include "text_insertion/field_read_back.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "text_insertion/field_reading.h"
#include "text_insertion/polling.h"
#include "text_insertion/uia_log.h"
#include "text_insertion/utf8_code_points.h"

namespace velmora::text_insertion {
namespace {

using namespace std::chrono_literals;

// How long a change whose outcome is unknown is read back for: longer than an application that
// took it may hold its answer past every call's bound, and than a helper that died with the
// call takes to start again.
constexpr std::chrono::seconds kReadBackPatience{12};
constexpr std::chrono::milliseconds kReadBackPause{250};

constexpr std::chrono::milliseconds kConfirmationBase{3000};
constexpr std::chrono::milliseconds kConfirmationPerCharacter{15};
constexpr std::chrono::milliseconds kConfirmationPause{40};

AutomationResult<std::string> read_element(Element& element, ReadThrough through) {
    if (through == ReadThrough::Value) {
        auto value = element.value_pattern();
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        auto read = (*value)->value();
        // A value holding embedded objects is read as its user sees it, through them.
        if (!read || read->find(kObjectReplacement) == std::string::npos) {
            return read;
        }
    }
    return read_as_shown(element);
}

// The field's text, read whole: a read of it ends at a NUL character, so the count of characters
// its application holds tells of any it did not return. Read first: characters a user types
// meanwhile only add to the text read after it.
AutomationResult<std::string> read_whole(Element& element, ReadThrough through) {
    auto pattern = element.text_pattern();
    if (!pattern && pattern.error().code != kErrorNoInterface) {
        return std::unexpected(std::move(pattern.error()));
    }
    // A field without a text pattern tells no count.
    std::optional<std::size_t> held;
    if (pattern) {
        auto count = (*pattern)->character_count();
        if (!count) {
            return std::unexpected(std::move(count.error()));
        }
        held = *count;
    }
    auto text = read_element(element, through);
    if (!text) {
        return text;
    }
    if (text->find('\0') != std::string::npos) {
        return std::unexpected(AutomationError{"The field holds a NUL character", kErrorFail});
    }
    if (const auto shown = utf8_code_points(*text).size(); held && *held > shown) {
        // An editor counts one character for each embedded paragraph, which may show no text
        // of its own: such a field's count is measured against its own text.
        auto own = (*pattern)->text();
        if (!own) {
            return std::unexpected(std::move(own.error()));
        }
        if (own->find(kObjectReplacement) == std::string::npos ||
            *held > utf8_code_points(*own).size()) {
            return std::unexpected(AutomationError{
                fmt::format("The field holds {} characters where its text shows {}", *held, shown),
                kErrorFail});
        }
    }
    return text;
}

// Characters no text of the program's holds: NUL, and U+FFFD, which stands for bytes that were
// not UTF-8 (memory read past a text's end).
std::size_t stray_characters(std::string_view text) {
    std::size_t found = 0;
    for (const char32_t c : utf8_code_points(text)) {
        found += c == U'\0' || c == U'\uFFFD' ? 1 : 0;
    }
    return found;
}

std::size_t occurrences(std::string_view text, std::string_view addition) {
    if (addition.empty()) {
        return 0;
    }
    std::size_t found = 0;
    for (auto at = text.find(addition); at != std::string_view::npos;
         at = text.find(addition, at + 1)) {
        ++found;
    }
    return found;
}

// Every character of `part` in `whole`, in order.
bool kept_in_order(std::string_view part, std::string_view whole) {
    std::size_t at = 0;
    for (const char c : part) {
        at = whole.find(c, at);
        if (at == std::string_view::npos) {
            return false;
        }
        ++at;
    }
    return true;
}

}  // namespace

AutomationResult<std::string> read_field(const FieldReader& reader) {
    if (!reader.element.is_stale()) {
        return read_whole(reader.element, reader.through);
    }
    auto focused = reader.automation.focused_element();
    if (!focused) {
        return std::unexpected(std::move(focused.error()));
    }
    if ((*focused)->identity() != reader.element.identity()) {
        return std::unexpected(
            AutomationError{"The field no longer has the focus", kErrorElementNotAvailable});
    }
    return read_whole(**focused, reader.through);
}

FieldHolds compare_field(std::string_view shown_now, std::string_view shown_before,
                         std::string_view typed) {
    const auto now_form = comparable_form(shown_now);
    const auto before_form = comparable_form(shown_before);
    const auto addition_form = comparable_form(typed);
    const std::string_view now = now_form;
    const std::string_view before = before_form;
    const std::string_view addition = addition_form;
    // A character neither the earlier text nor the addition holds is no user's key either.
    if (stray_characters(now) > stray_characters(before) + stray_characters(addition)) {
        return FieldHolds::Other;
    }
    if (addition.empty()) {
        // Nothing to add: the field holds it once it still holds the earlier text.
        return kept_in_order(before, now) ? FieldHolds::Addition : FieldHolds::Other;
    }
    const std::size_t had = occurrences(before, addition);
    const std::size_t has = occurrences(now, addition);
    if (has == had) {
        return kept_in_order(before, now) ? FieldHolds::Before : FieldHolds::Other;
    }
    if (has != had + 1) {
        return FieldHolds::Other;
    }
    // The earlier text around one of the addition's places.
    for (auto at = now.find(addition); at != std::string_view::npos;
         at = now.find(addition, at + 1)) {
        std::string rest(now.substr(0, at));
        rest += now.substr(at + addition.size());
        if (kept_in_order(before, rest)) {
            return FieldHolds::Addition;
        }
    }
    return FieldHolds::Other;
}

std::string describe_field(std::string_view shown_now, std::string_view shown_before,
                           std::string_view typed) {
    const auto now_form = comparable_form(shown_now);
    const auto before_form = comparable_form(shown_before);
    const auto addition_form = comparable_form(typed);
    const std::string_view now = now_form;
    const std::string_view before = before_form;
    const std::string_view addition = addition_form;
    const auto length = utf8_code_points(now).size();
    if (!kept_in_order(before, now)) {
        return fmt::format("the field no longer holds its earlier text ({} characters now)",
                           length);
    }
    if (const auto times = occurrences(now, addition);
        !addition.empty() && times > occurrences(before, addition) + 1) {
        return fmt::format("the field holds the note {} times",
                           times - occurrences(before, addition));
    }
    if (now.starts_with(before)) {
        const auto added = utf8_code_points(now.substr(before.size()));
        const auto wanted = utf8_code_points(addition);
        std::size_t same = 0;
        while (same < added.size() && same < wanted.size() && added[same] == wanted[same]) {
            ++same;
        }
        if (same == added.size()) {
            return fmt::format(
                "the field holds its earlier text and {} of the note's {} "
                "characters",
                same, wanted.size());
        }
    }
    return fmt::format("the field holds {} characters, not its earlier text and the note", length);
}

std::expected<bool, std::string> read_back(const FieldReader& reader, const std::string& before,
                                           const std::string& addition, std::string_view what) {
    const auto log = uia_log();
    AutomationResult<std::string> now;
    const auto end = poll_until(reader.clock, reader.stop, kReadBackPatience, kReadBackPause, [&] {
        now = read_field(reader);
        if (!now) {
            log->debug("📝 [TEXT] Field not readable yet: {}", error_text(now.error()));
        }
        return now.has_value();
    });
    if (end == PollEnd::Stopped) {
        return std::unexpected(std::string("the program is ending"));
    }
    if (end == PollEnd::TimedOut) {
        return std::unexpected(fmt::format("field unreadable: {}", error_text(now.error())));
    }
    switch (compare_field(*now, before, addition)) {
        case FieldHolds::Addition:
            log->info("📝 [TEXT] ✅ {} arrived late, nothing more to insert", what);
            return true;
        case FieldHolds::Before: {
            // A program just free again may answer a read before it has shown a change it took
            // while busy: the earlier text must hold on a second read a pause later, or the note
            // could go in again on top of the change.
            if (!reader.clock.sleep_for(kReadBackPause, reader.stop)) {
                return std::unexpected(std::string("the program is ending"));
            }
            auto again = read_field(reader);
            if (!again) {
                return std::unexpected(
                    fmt::format("field unreadable: {}", error_text(again.error())));
            }
            const auto holds = compare_field(*again, before, addition);
            if (holds == FieldHolds::Addition) {
                log->info("📝 [TEXT] ✅ {} arrived late, nothing more to insert", what);
                return true;
            }
            if (holds == FieldHolds::Before) {
                log->info("📝 [TEXT] {} did not arrive", what);
                return false;
            }
            return std::unexpected(describe_field(*again, before, addition));
        }
        case FieldHolds::Other:
            break;
    }
    return std::unexpected(describe_field(*now, before, addition));
}

std::chrono::milliseconds confirmation_bound(std::string_view addition) {
    return kConfirmationBase +
           kConfirmationPerCharacter * static_cast<int>(utf8_code_points(addition).size());
}

std::expected<void, std::string> confirm_addition(const FieldReader& reader,
                                                  const std::string& before,
                                                  const std::string& addition) {
    const auto log = uia_log();
    AutomationResult<std::string> now;
    const auto end = poll_until(
        reader.clock, reader.stop, confirmation_bound(addition), kConfirmationPause, [&] {
            now = read_field(reader);
            return now && compare_field(*now, before, addition) == FieldHolds::Addition;
        });
    if (end == PollEnd::Done) {
        log->info("📝 [TEXT] ✅ The field shows the note");
        return {};
    }
    if (end == PollEnd::Stopped) {
        return std::unexpected(std::string("the program is ending"));
    }
    auto held = now ? describe_field(*now, before, addition)
                    : fmt::format("the field could not be read back: {}", error_text(now.error()));
    log->error("📝 [TEXT] ❌ The field does not show the note: {}", held);
    return std::unexpected(std::move(held));
}

}  // namespace velmora::text_insertion
