#include "text_insertion/text_insertion.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "text_insertion/editable_element.h"
#include "text_insertion/keyboard_typing.h"
#include "text_insertion/one_line_text.h"
#include "text_insertion/uia_log.h"

namespace velmora::text_insertion {
namespace {

using namespace std::chrono_literals;

// The page tries again at once (with the plain transcript) when an insertion fails; an
// insertion later than this belongs to another dictation, whose note must go in.
constexpr std::chrono::seconds kRetryWindow{10};

// A failed insertion, with the change that may still land when its outcome is unknown.
struct InsertionFailure {
    std::string text;
    std::optional<UnresolvedInsertion> unresolved;
};

std::unexpected<InsertionFailure> failed(std::string text) {
    return std::unexpected(InsertionFailure{std::move(text), std::nullopt});
}

// How long a change whose outcome is unknown is read back for: longer than an application that
// took it may hold its answer past every call's bound, and than a helper that died with the
// call takes to start again.
constexpr std::chrono::seconds kReadBackPatience{12};
constexpr std::chrono::milliseconds kReadBackPause{250};

// What a field is read back through: the element, or the element focused now once the
// element's reference went stale with its connection (the field itself lives on).
struct FieldReader {
    Automation& automation;
    Element& element;
    ValuePattern& pattern;
    Clock& clock;
};

AutomationResult<std::string> read_field(const FieldReader& reader) {
    if (!reader.element.is_stale()) {
        return reader.pattern.value();
    }
    auto focused = reader.automation.focused_element();
    if (!focused) {
        return std::unexpected(std::move(focused.error()));
    }
    if ((*focused)->identity() != reader.element.identity()) {
        return std::unexpected(
            AutomationError{"The field no longer has the focus", kErrorElementNotAvailable});
    }
    auto pattern = (*focused)->value_pattern();
    if (!pattern) {
        return std::unexpected(std::move(pattern.error()));
    }
    return (*pattern)->value();
}

// Where a change whose outcome is unknown stands. It may still land, so before anything else
// goes in the field is read back, again and again while it cannot be read, for a while; the
// application answers its calls in order, so a read sees the change if the change was taken at
// all. Answers true when it arrived, false when the field is as it was before it, else why
// neither can be told. `what` names it in the log.
std::expected<bool, std::string> read_back(const FieldReader& reader, const std::string& before,
                                           const std::string& after, std::string_view what) {
    const auto log = uia_log();
    const auto give_up = reader.clock.now() + kReadBackPatience;
    for (;;) {
        auto now = read_field(reader);
        if (now && *now == after) {
            log->info("📝 [TEXT] ✅ {} arrived late, nothing more to insert", what);
            return true;
        }
        if (now && *now == before) {
            log->info("📝 [TEXT] {} did not arrive", what);
            return false;
        }
        if (now) {
            return std::unexpected(std::string("field holds other text"));
        }
        if (reader.clock.now() >= give_up) {
            return std::unexpected(fmt::format("field unreadable: {}", error_text(now.error())));
        }
        log->debug("📝 [TEXT] Field not readable yet: {}", error_text(now.error()));
        reader.clock.sleep_for(kReadBackPause);
    }
}

// After set_value failed with an unknown outcome: answers true when the new value arrived late
// (a success), false when the old one is still there (the next strategies go on), else the
// failure, since nothing more may go in while the change could still land.
std::expected<bool, InsertionFailure> settle_unconfirmed_change(const FieldReader& reader,
                                                                const std::string& before,
                                                                const std::string& after) {
    auto back = read_back(reader, before, after, "Value Pattern change");
    if (back) {
        return *back;
    }
    uia_log()->error("📝 [TEXT] ❌ Value Pattern change unconfirmed, {}", back.error());
    return std::unexpected(
        InsertionFailure{fmt::format("Value change unconfirmed, {}", back.error()),
                         UnresolvedInsertion{reader.element.identity(), before, after, {}}});
}

// Value pattern strategy: answers true when the field holds the new value, false when the next
// strategy should go on, or the failure that ends the insertion.
std::expected<bool, InsertionFailure> append_through_value_pattern(Automation& automation,
                                                                   Element& element,
                                                                   std::string_view text,
                                                                   Clock& clock) {
    const auto log = uia_log();
    auto pattern = element.value_pattern();
    if (!pattern) {
        return false;
    }
    const FieldReader reader{automation, element, **pattern, clock};
    log->info("📝 [TEXT] 🔄 Trying Value Pattern...");
    auto current = (*pattern)->value();
    if (!current) {
        log->warn("📝 [TEXT] ⚠️ Value Pattern failed: {}", error_text(current.error()));
        if (!current.error().outcome_unknown) {
            return false;
        }
        // A field too slow to answer a read may be busy with earlier work; typing into it is
        // safe only once it answers again.
        if (auto again = read_field(reader); !again) {
            log->error("📝 [TEXT] ❌ Field did not answer a read in time");
            return failed(
                fmt::format("Field did not answer in time: {}", error_text(again.error())));
        }
        log->info("📝 [TEXT] Field answered a second read, trying the other ways");
        return false;
    }
    log->info("📝 [TEXT] Current field value: ({} bytes)", current->size());
    // A field of one line gets the note as one line, as typing would give it: a raw line break
    // there is kept as a stray character by some fields and dropped without a blank by others.
    const std::string note =
        element.is_multi_line().value_or(false) ? std::string(text) : one_line_text(text);
    std::string updated = current->empty() ? note : fmt::format("{} {}", *current, note);
    auto set = (*pattern)->set_value(updated);
    if (!set) {
        log->warn("📝 [TEXT] ⚠️ Value Pattern failed: {}", error_text(set.error()));
        if (!set.error().outcome_unknown) {
            return false;
        }
        return settle_unconfirmed_change(reader, *current, updated);
    }
    log->info("📝 [TEXT] ✅ Text set successfully using Value Pattern");
    return true;
}

// Types into the field that has the keyboard focus, once the keys are known to reach it; line
// breaks as Enter only in a field that says it takes them.
// Typing that stops partway leaves part of the note in the field; that is remembered, so the
// page's retry cannot type a second note after the broken one.
std::expected<void, InsertionFailure> type_into(Element& element, std::string_view text,
                                                Keyboard& keyboard, Clock& clock) {
    const auto log = uia_log();
    if (auto reach = keyboard.can_reach_focus(); !reach) {
        log->error("📝 [TEXT] ❌ Key presses cannot reach the focused program: {}", reach.error());
        return failed(fmt::format("Keys cannot reach the focused program: {}", reach.error()));
    }
    const bool multi_line = element.is_multi_line().value_or(false);
    auto typed = type_text_with_keyboard(text, multi_line ? LineBreaks::Enter : LineBreaks::Blank,
                                         keyboard, clock);
    if (!typed) {
        return std::unexpected(
            InsertionFailure{std::move(typed.error()),
                             UnresolvedInsertion{element.identity(), {}, std::nullopt, {}}});
    }
    return {};
}

// Text pattern strategy: answers none when the field's range could not be selected (the
// keyboard strategy follows), else the typing's outcome.
std::optional<std::expected<void, InsertionFailure>> append_through_text_pattern(
    Element& element, std::string_view text, Keyboard& keyboard, Clock& clock) {
    const auto log = uia_log();
    auto pattern = element.text_pattern();
    if (!pattern) {
        return std::nullopt;
    }
    log->info("📝 [TEXT] 🔄 Trying Text Pattern...");
    auto range = (*pattern)->document_range();
    if (!range || !(*range)->select()) {
        return std::nullopt;
    }
    log->info("📝 [TEXT] ✅ Text range selected, using keyboard simulation");
    return type_into(element, text, keyboard, clock);
}

std::expected<void, InsertionFailure> append_to_element(Automation& automation, Element& element,
                                                        std::string_view text, Keyboard& keyboard,
                                                        Clock& clock) {
    const auto log = uia_log();
    log->info("📝 [TEXT] Attempting to append text to element ({} bytes)", text.size());
    auto through_value = append_through_value_pattern(automation, element, text, clock);
    if (!through_value) {
        return std::unexpected(std::move(through_value.error()));
    }
    if (*through_value) {
        return {};
    }
    std::expected<void, InsertionFailure> typed;
    if (auto through_text = append_through_text_pattern(element, text, keyboard, clock)) {
        typed = std::move(*through_text);
    } else {
        log->info("📝 [TEXT] 🔄 Using keyboard simulation fallback...");
        if (element.set_focus()) {
            log->info("📝 [TEXT] ✅ Element focused successfully");
            clock.sleep_for(100ms);
        }
        typed = type_into(element, text, keyboard, clock);
    }
    return typed;
}

std::string element_label(AutomationResult<std::string> value) {
    return value.value_or("Unknown");
}

}  // namespace

std::expected<std::shared_ptr<Element>, std::string> current_focused_text_element(
    Automation& automation) {
    const auto log = uia_log();
    log->info("📝 [TEXT] Getting current focused element...");
    auto focused = automation.focused_element();
    if (!focused) {
        return std::unexpected(error_text(focused.error()));
    }
    auto& element = **focused;
    auto control_type = element.control_type();
    if (!control_type) {
        return std::unexpected(std::string(kNotATextFieldText));
    }
    log->info("📝 [TEXT] Current focused element - Control Type: {}, Name: '{}'", *control_type,
              element_label(element.name()));
    if (*control_type == kEditControlType && is_editable_element(element)) {
        log->info("📝 [TEXT] ✅ Current element is editable text field");
        return std::move(*focused);
    }
    log->info("📝 [TEXT] ❌ Current element is not an editable text field");
    return std::unexpected(std::string(kNotATextFieldText));
}

std::expected<void, std::string> append_text_to_element(Automation& automation, Element& element,
                                                        std::string_view text, Keyboard& keyboard,
                                                        Clock& clock) {
    if (auto appended = append_to_element(automation, element, text, keyboard, clock); !appended) {
        return std::unexpected(std::move(appended.error().text));
    }
    return {};
}

namespace {

// What the last insertion left unresolved, taken by this one whatever its field: only the
// page's immediate retry settles it.
std::optional<UnresolvedInsertion> take_unresolved(const InsertionDeps& deps) {
    auto taken = deps.store.unresolved.with(
        [](std::optional<UnresolvedInsertion>& held) { return std::exchange(held, std::nullopt); });
    if (!taken || !*taken || deps.clock.now() - (*taken)->when > kRetryWindow) {
        return std::nullopt;
    }
    return std::move(*taken);
}

// Settles in the field what the last insertion left unresolved there: answers true when that
// text arrived late (the note is in place, nothing more goes in), false when the field is as
// it was before it.
std::expected<bool, std::string> settle_previous(const InsertionDeps& deps, Element& element,
                                                 const UnresolvedInsertion& previous) {
    if (!previous.after) {
        uia_log()->error("📝 [TEXT] ❌ Previous insertion into this field was typed only in part");
        return std::unexpected(std::string("Earlier insertion into this field stopped partway"));
    }
    auto pattern = element.value_pattern();
    auto back =
        pattern ? read_back(FieldReader{deps.automation, element, **pattern, deps.clock},
                            previous.before, *previous.after, "Previous insertion")
                : std::unexpected(fmt::format("field unreadable: {}", error_text(pattern.error())));
    if (back) {
        return *back;
    }
    uia_log()->error("📝 [TEXT] ❌ Previous insertion into this field still unresolved: {}",
                     back.error());
    return std::unexpected(std::string("Earlier insertion into this field has an unknown outcome"));
}

// One element's insertion as the command runs it: what the previous insertion left unresolved
// in the field is settled first, and a change of this one that may still land is remembered.
std::expected<void, std::string> append_settled(
    const InsertionDeps& deps, Element& element, std::string_view text,
    const std::optional<UnresolvedInsertion>& previous) {
    if (previous && previous->element == element.identity()) {
        auto settled = settle_previous(deps, element, *previous);
        if (!settled) {
            return std::unexpected(std::move(settled.error()));
        }
        if (*settled) {
            return {};
        }
    }
    auto appended = append_to_element(deps.automation, element, text, deps.keyboard, deps.clock);
    if (appended) {
        return {};
    }
    if (auto& unresolved = appended.error().unresolved) {
        unresolved->when = deps.clock.now();
        (void)deps.store.unresolved.with(
            [&](std::optional<UnresolvedInsertion>& held) { held = std::move(unresolved); });
    }
    return std::unexpected(std::move(appended.error().text));
}

std::expected<std::string, std::string> insert_into_focused_now(
    const InsertionDeps& deps, std::string_view text,
    const std::optional<UnresolvedInsertion>& previous) {
    const auto log = uia_log();
    log->info("📝 [TEXT] 🔄 Attempting to get current focused element as fallback");
    auto current = current_focused_text_element(deps.automation);
    if (!current) {
        log->error("📝 [TEXT] ❌ No current focused element available: {}", current.error());
        return std::unexpected(std::string("No focused text element available"));
    }
    log->info("📝 [TEXT] ✅ Found current focused element, attempting to insert text");
    if (auto appended = append_settled(deps, **current, text, previous); !appended) {
        log->error("📝 [TEXT] ❌ Failed to append text to current element: {}", appended.error());
        return std::unexpected(fmt::format("Failed to append text: {}", appended.error()));
    }
    log->info("📝 [TEXT] ✅ Text appended successfully to current focused element");
    return std::string(kInsertedFallbackText);
}

std::expected<std::string, std::string> insert_with_store(
    const InsertionDeps& deps, const std::shared_ptr<Element>& stored, std::string_view text,
    const std::optional<UnresolvedInsertion>& previous) {
    const auto log = uia_log();
    if (!stored) {
        log->error("📝 [TEXT] ❌ No focused text element available in storage");
        return insert_into_focused_now(deps, text, previous);
    }
    if (!stored->is_alive()) {
        // Its window was closed: typing "into" it would land wherever the focus is now.
        log->warn("📝 [TEXT] ⚠️ Stored element is no longer available");
        return insert_into_focused_now(deps, text, previous);
    }
    log->info("📝 [TEXT] ✅ Found stored element, attempting to insert text");
    log->info("📝 [TEXT] Target element - Name: '{}', Class: '{}'", element_label(stored->name()),
              element_label(stored->class_name()));
    if (auto appended = append_settled(deps, *stored, text, previous); !appended) {
        log->error("📝 [TEXT] ❌ Failed to append text: {}", appended.error());
        return std::unexpected(fmt::format("Failed to append text: {}", appended.error()));
    }
    log->info("📝 [TEXT] ✅ Text appended successfully to focused element");
    return std::string(kInsertedText);
}

}  // namespace

std::expected<std::string, std::string> append_text_to_focused_element(const InsertionDeps& deps,
                                                                       std::string_view text) {
    const auto log = uia_log();
    log->info("📝 [TEXT] Attempting to append text to focused element ({} bytes)", text.size());
    std::expected<std::string, std::string> answer;
    auto ran = deps.automation.run_in_apartment([&] {
        // Held for the whole insertion, so insertions run one after another and the monitor's
        // next store waits.
        auto held = deps.store.with([&](std::shared_ptr<Element>& stored) {
            answer = insert_with_store(deps, stored, text, take_unresolved(deps));
        });
        if (!held) {
            log->error("📝 [TEXT] ❌ Failed to access focused element storage: {}", held.error());
            answer = std::unexpected(std::string("Failed to access focused element"));
        }
    });
    if (!ran) {
        const auto error = error_text(ran.error());
        log->error("📝 [TEXT] ❌ Failed to initialize COM: {}", error);
        return std::unexpected(fmt::format("Failed to initialize COM: {}", error));
    }
    return answer;
}

}  // namespace velmora::text_insertion
