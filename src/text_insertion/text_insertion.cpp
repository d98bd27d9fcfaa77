#include "text_insertion/text_insertion.h"

#include <fmt/format.h>

#include "text_insertion/editable_element.h"
#include "text_insertion/keyboard_typing.h"
#include "text_insertion/uia_log.h"

namespace velmora::text_insertion {
namespace {

using namespace std::chrono_literals;

// Value pattern strategy: answers true when the value was replaced.
bool append_through_value_pattern(Element& element, std::string_view text) {
    const auto log = uia_log();
    auto pattern = element.value_pattern();
    if (!pattern) {
        return false;
    }
    log->info("📝 [TEXT] 🔄 Trying Value Pattern...");
    auto current = (*pattern)->value();
    if (!current) {
        log->warn("📝 [TEXT] ⚠️ Value Pattern failed: {}", error_text(current.error()));
        return false;
    }
    log->info("📝 [TEXT] Current field value: ({} bytes)", current->size());
    std::string updated =
        current->empty() ? std::string(text) : fmt::format("{} {}", *current, text);
    if (auto set = (*pattern)->set_value(updated); !set) {
        log->warn("📝 [TEXT] ⚠️ Value Pattern failed: {}", error_text(set.error()));
        return false;
    }
    log->info("📝 [TEXT] ✅ Text set successfully using Value Pattern");
    return true;
}

// Text pattern strategy: answers none when the field's range could not be selected (the
// keyboard strategy follows), else the typing's outcome.
std::optional<std::expected<void, std::string>> append_through_text_pattern(Element& element,
                                                                            std::string_view text,
                                                                            Keyboard& keyboard,
                                                                            Clock& clock) {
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
    return type_text_with_keyboard(text, keyboard, clock);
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

std::expected<void, std::string> append_text_to_element(Element& element, std::string_view text,
                                                        Keyboard& keyboard, Clock& clock) {
    const auto log = uia_log();
    log->info("📝 [TEXT] Attempting to append text to element ({} bytes)", text.size());
    if (append_through_value_pattern(element, text)) {
        return {};
    }
    if (auto typed = append_through_text_pattern(element, text, keyboard, clock)) {
        return *typed;
    }
    log->info("📝 [TEXT] 🔄 Using keyboard simulation fallback...");
    if (element.set_focus()) {
        log->info("📝 [TEXT] ✅ Element focused successfully");
        clock.sleep_for(100ms);
    }
    return type_text_with_keyboard(text, keyboard, clock);
}

namespace {

std::expected<std::string, std::string> insert_into_focused_now(const InsertionDeps& deps,
                                                                std::string_view text) {
    const auto log = uia_log();
    log->info("📝 [TEXT] 🔄 Attempting to get current focused element as fallback");
    auto current = current_focused_text_element(deps.automation);
    if (!current) {
        log->error("📝 [TEXT] ❌ No current focused element available: {}", current.error());
        return std::unexpected(std::string("No focused text element available"));
    }
    log->info("📝 [TEXT] ✅ Found current focused element, attempting to insert text");
    if (auto appended = append_text_to_element(**current, text, deps.keyboard, deps.clock);
        !appended) {
        log->error("📝 [TEXT] ❌ Failed to append text to current element: {}", appended.error());
        return std::unexpected(fmt::format("Failed to append text: {}", appended.error()));
    }
    log->info("📝 [TEXT] ✅ Text appended successfully to current focused element");
    return std::string(kInsertedFallbackText);
}

std::expected<std::string, std::string> insert_with_store(const InsertionDeps& deps,
                                                          const std::shared_ptr<Element>& stored,
                                                          std::string_view text) {
    const auto log = uia_log();
    if (!stored) {
        log->error("📝 [TEXT] ❌ No focused text element available in storage");
        return insert_into_focused_now(deps, text);
    }
    if (!stored->is_alive()) {
        // Its window was closed: typing "into" it would land wherever the focus is now.
        log->warn("📝 [TEXT] ⚠️ Stored element is no longer available");
        return insert_into_focused_now(deps, text);
    }
    log->info("📝 [TEXT] ✅ Found stored element, attempting to insert text");
    log->info("📝 [TEXT] Target element - Name: '{}', Class: '{}'", element_label(stored->name()),
              element_label(stored->class_name()));
    if (auto appended = append_text_to_element(*stored, text, deps.keyboard, deps.clock);
        !appended) {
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
            answer = insert_with_store(deps, stored, text);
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
