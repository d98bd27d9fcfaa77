#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "text_insertion/automation.h"
#include "text_insertion/focused_element_store.h"
#include "text_insertion/keyboard.h"

namespace velmora::text_insertion {

inline constexpr std::string_view kInsertedText = "Text inserted successfully";
inline constexpr std::string_view kInsertedFallbackText = "Text inserted successfully (fallback)";
inline constexpr std::string_view kNotATextFieldText =
    "Current focused element is not a text field";

struct InsertionDeps {
    Automation& automation;
    Keyboard& keyboard;
    FocusedElementStore& store;
    Clock& clock;
};

// The element focused now when it is an enabled, editable edit field. Runs on the automation
// thread.
std::expected<std::shared_ptr<Element>, std::string> current_focused_text_element(
    Automation& automation);

// Appends the text to the element's value: through its value pattern ("old text" + blank +
// text), else its text pattern and typing, else focus and typing. A value change whose outcome
// is unknown (out of its bound, its answer lost) is read back first, for a while, through the
// automation's focused element when the element's reference went stale meanwhile: arrived late,
// it is a success; not arrived, the typing ways go on; otherwise the insertion fails and types
// nothing. Typing fails, typing nothing, when keys cannot reach the focused program. Runs on the
// automation thread.
std::expected<void, std::string> append_text_to_element(Automation& automation, Element& element,
                                                        std::string_view text, Keyboard& keyboard,
                                                        Clock& clock);

// The whole command: on the automation thread, with the store held for the whole insertion,
// into the stored field when it is still alive, else into the field focused now. An insertion
// right after one whose outcome stayed unknown reads that field back first, so the page's retry
// never adds a second copy: arrived, it answers success and adds nothing; still unknown, it
// fails. Answers the success text or the error text the interface shows.
std::expected<std::string, std::string> append_text_to_focused_element(const InsertionDeps& deps,
                                                                       std::string_view text);

}  // namespace velmora::text_insertion
