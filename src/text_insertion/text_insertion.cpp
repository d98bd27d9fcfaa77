#include "text_insertion/text_insertion.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "text_insertion/editable_element.h"
#include "text_insertion/field_read_back.h"
#include "text_insertion/insertion_failure.h"
#include "text_insertion/typing_route.h"
#include "text_insertion/uia_log.h"
#include "text_insertion/value_route.h"

namespace velmora::text_insertion {
namespace {

using namespace std::chrono_literals;

// The page tries again at once (with the plain transcript) when an insertion fails; an
// insertion later than this belongs to another dictation, whose note must go in, even where
// no recording start told of it.
constexpr std::chrono::seconds kRetryWindow{10};

std::expected<void, InsertionFailure> append_to_element(const FieldReader& reader,
                                                        std::string_view text, Keyboard& keyboard,
                                                        RoutePolicy& routes) {
    const auto log = uia_log();
    log->info("📝 [TEXT] Attempting to append text to element ({} bytes)", text.size());
    const auto program = reader.element.application();
    if (program && routes.route_for(*program) == Route::KeysOnly) {
        log->info("📝 [TEXT] {}: its change calls do nothing, so the note goes straight to keys",
                  *program);
        return append_by_typing(reader, keyboard, text);
    }
    auto through_value = append_through_value(reader, text);
    if (!through_value) {
        return std::unexpected(std::move(through_value.error()));
    }
    switch (*through_value) {
        case ValueRouteEnd::Shown:
            return {};
        case ValueRouteEnd::NothingArrived:
            if (program) {
                log->info("📝 [TEXT] {}: its change calls do nothing; its next notes are typed",
                          *program);
                routes.change_calls_do_nothing(*program);
            }
            break;
        case ValueRouteEnd::TypeInstead:
            break;
    }
    return append_by_typing(reader, keyboard, text);
}

std::string element_label(AutomationResult<std::string> value) {
    return value.value_or("Unknown");
}

// Whether the element is in the window of another program that the user was in last: a note
// never goes to a window left behind.
bool in_last_active_window(Automation& automation, Element& element) {
    auto window = automation.last_active_window();
    if (!window || !*window) {
        return false;
    }
    auto own = element.window_identity();
    return own && *own == **window;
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
    if (is_editable_element(element)) {
        log->info("📝 [TEXT] ✅ Current element is editable text field");
        return std::move(*focused);
    }
    log->info("📝 [TEXT] ❌ Current element is not an editable text field");
    return std::unexpected(std::string(kNotATextFieldText));
}

std::expected<void, std::string> append_text_to_element(Automation& automation, Element& element,
                                                        std::string_view text, Keyboard& keyboard,
                                                        Clock& clock, std::stop_token stop) {
    const FieldReader reader{automation, element, clock, std::move(stop)};
    // One element alone: nothing learnt outlives the call.
    RoutePolicy routes;
    if (auto appended = append_to_element(reader, text, keyboard, routes); !appended) {
        return std::unexpected(std::move(appended.error().text));
    }
    return {};
}

namespace {

// What the last insertion left unresolved, taken by this one whatever its field: only the
// page's immediate retry, of the same dictation, settles it.
std::optional<UnresolvedInsertion> take_unresolved(const InsertionDeps& deps) {
    auto taken = deps.store.unresolved.with(
        [](std::optional<UnresolvedInsertion>& held) { return std::exchange(held, std::nullopt); });
    if (!taken || !*taken || deps.clock.now() - (*taken)->when > kRetryWindow) {
        return std::nullopt;
    }
    if ((*taken)->dictation != deps.dictation) {
        uia_log()->info(
            "📝 [TEXT] A new dictation: the last insertion's unresolved outcome is not its to "
            "settle");
        return std::nullopt;
    }
    return std::move(*taken);
}

// Settles in the field what the last insertion left unresolved there: answers true when that
// text arrived late (the note is in place, nothing more goes in), false when the field is as
// it was before it.
std::expected<bool, std::string> settle_previous(const InsertionDeps& deps, Element& element,
                                                 const UnresolvedInsertion& previous) {
    auto back = read_back(FieldReader{deps.automation, element, deps.clock, deps.stop},
                          previous.before, *previous.addition, "Previous insertion");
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
    if (previous && !previous->addition) {
        // Keys went out without the field showing the note, possibly into another field: only
        // the clipboard is safe now.
        uia_log()->error("📝 [TEXT] ❌ Previous insertion was typed only in part");
        return std::unexpected(std::string("Earlier insertion stopped partway"));
    }
    if (previous && previous->element == element.identity()) {
        auto settled = settle_previous(deps, element, *previous);
        if (!settled) {
            return std::unexpected(std::move(settled.error()));
        }
        if (*settled) {
            return {};
        }
    }
    auto appended = append_to_element(FieldReader{deps.automation, element, deps.clock, deps.stop},
                                      text, deps.keyboard, deps.store.routes);
    if (appended) {
        return {};
    }
    if (auto& unresolved = appended.error().unresolved) {
        unresolved->when = deps.clock.now();
        unresolved->dictation = deps.dictation;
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
    if (!in_last_active_window(deps.automation, **current)) {
        log->error("📝 [TEXT] ❌ Current focused element is not in the active window");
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
    if (!in_last_active_window(deps.automation, *stored)) {
        // The user went to another window since: the note belongs there, not here.
        log->warn("📝 [TEXT] ⚠️ Stored element's window is no longer the active one");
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
