#pragma once

#include <expected>
#include <optional>
#include <string>

#include "text_insertion/automation.h"

namespace velmora::text_insertion {

// What the diagnostics tell about the focused element, each value already replaced by its
// stand-in when it could not be read.
struct ElementFacts {
    std::string name = "Unknown";
    std::string class_name = "Unknown";
    int control_type = 0;
    bool enabled = false;
    std::string position = "Unable to get rectangle";
    bool has_text_pattern = false;
    bool has_value_pattern = false;
    std::string value = "No value pattern";
    bool editable = false;
    std::optional<std::string> window_title;
};

// "Edit", "Document", "Text" or "Other".
std::string_view control_type_label(int control_type);

// The multi-line description, one line per fact, each ending with a line feed.
std::string describe_element(const ElementFacts& facts);

// Reads the facts of the element focused now. Runs on the automation thread.
AutomationResult<ElementFacts> focused_element_facts(Automation& automation);

// The diagnostics command: the description, or "Failed to initialize COM: {e}" /
// "Failed to get debug info: {e}".
std::expected<std::string, std::string> focused_element_debug_info(Automation& automation);

}  // namespace velmora::text_insertion
