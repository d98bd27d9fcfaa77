#include "text_insertion/focused_element_description.h"

#include <fmt/format.h>

#include "text_insertion/editable_element.h"
#include "text_insertion/uia_log.h"

namespace velmora::text_insertion {

std::string_view control_type_label(int control_type) {
    switch (control_type) {
        case kEditControlType:
            return "Edit";
        case kDocumentControlType:
            return "Document";
        case kTextControlType:
            return "Text";
        default:
            return "Other";
    }
}

std::string describe_element(const ElementFacts& facts) {
    std::string text;
    text += fmt::format("Element Name: '{}'\n", facts.name);
    text += fmt::format("Class Name: '{}'\n", facts.class_name);
    text += fmt::format("Control Type: {} ({})\n", facts.control_type,
                        control_type_label(facts.control_type));
    text += fmt::format("Is Enabled: {}\n", facts.enabled);
    text += fmt::format("Position: {}\n", facts.position);
    text += fmt::format("Has Text Pattern: {}\n", facts.has_text_pattern);
    text += fmt::format("Has Value Pattern: {}\n", facts.has_value_pattern);
    text += fmt::format("Current Value: '{}'\n", facts.value);
    // Goes by the control type alone, unlike the next line: an editable Document gives "Is Text
    // Input: false" and "Is Editable: true".
    text += fmt::format("Is Text Input: {}\n", facts.control_type == kEditControlType);
    text += fmt::format("Is Editable: {}\n", facts.editable);
    if (facts.window_title) {
        text += fmt::format("Window Title: '{}'\n", *facts.window_title);
    }
    return text;
}

AutomationResult<ElementFacts> focused_element_facts(Automation& automation) {
    uia_log()->info("🔍 [DEBUG] Getting current focused element debug info...");
    auto focused = automation.focused_element();
    if (!focused) {
        return std::unexpected(focused.error());
    }
    Element& element = **focused;
    ElementFacts facts;
    // Passing the field's own default as the fallback keeps its "Unknown" when the read fails.
    facts.name = element.name().value_or(facts.name);
    facts.class_name = element.class_name().value_or(facts.class_name);
    facts.control_type = element.control_type().value_or(0);
    facts.enabled = element.is_enabled().value_or(false);
    if (auto rect = element.bounding_rectangle(); rect) {
        // Size comes from the edges: left 10 and right 110 give w=100.
        facts.position = fmt::format("x={}, y={}, w={}, h={}", rect->left, rect->top,
                                     rect->right - rect->left, rect->bottom - rect->top);
    }
    facts.has_text_pattern = element.text_pattern().has_value();
    auto value_pattern = element.value_pattern();
    facts.has_value_pattern = value_pattern.has_value();
    if (value_pattern) {
        facts.value = (*value_pattern)->value().value_or("Unable to get value");
    }
    facts.editable = is_editable_element(element);
    auto title = automation.foreground_window_title();
    // An unreadable or empty title leaves the optional unset, which drops the whole line from the
    // description.
    if (title && !title->empty()) {
        facts.window_title = std::move(title);
    }
    return facts;
}

std::expected<std::string, std::string> focused_element_debug_info(Automation& automation) {
    const auto log = uia_log();
    log->info("🔍 [DEBUG] Getting focused element debug info");
    AutomationResult<ElementFacts> facts;
    auto ran = automation.run_in_apartment([&] { facts = focused_element_facts(automation); });
    // Checked before the facts: they start out as a default value, not an error, so a reading that
    // never ran would pass for a successful one.
    if (!ran) {
        const auto error = error_text(ran.error());
        log->error("🔍 [DEBUG] ❌ Failed to initialize COM: {}", error);
        return std::unexpected(fmt::format("Failed to initialize COM: {}", error));
    }
    if (!facts) {
        const auto error = error_text(facts.error());
        log->error("🔍 [DEBUG] ❌ Failed to get debug info: {}", error);
        return std::unexpected(fmt::format("Failed to get debug info: {}", error));
    }
    log->info("🔍 [DEBUG] ✅ Debug info retrieved successfully");
    return describe_element(*facts);
}

}  // namespace velmora::text_insertion
