#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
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
    // Requested when the program ends: every wait of an insertion ends at once, failing it.
    std::stop_token stop = {};
    // The dictation the note belongs to (dictation_marks.h): what an insertion of another
    // dictation left unresolved is not this one's to settle.
    std::uint64_t dictation = 0;
};

// The element focused now when it is a text field (editable_element.h), whatever its role. Runs
// on the automation thread.
std::expected<std::shared_ptr<Element>, std::string> current_focused_text_element(
    Automation& automation);

// Appends a blank and the text at the end of the element's text: through its value pattern
// (value_route.h), else by typing (typing_route.h). Succeeds only once the field, read back,
// shows its earlier text and the note. Runs on the automation thread.
std::expected<void, std::string> append_text_to_element(Automation& automation, Element& element,
                                                        std::string_view text, Keyboard& keyboard,
                                                        Clock& clock, std::stop_token stop = {});

// The whole command: on the automation thread, with the store held for the whole insertion,
// into the stored field when it is still alive and in the window of another program that the
// user was in last, else into the field focused now when it is in that window. The page's retry
// of an insertion whose outcome stayed unknown (same dictation, right after it) reads that field
// back first, so it never adds a second copy: arrived, it answers success and adds nothing;
// still unknown, it fails. Its retry of keys that went out without the field showing the note
// fails whatever its field, so the page puts the note on the clipboard. A new dictation's note
// goes in whatever the last one left. Answers the success text or the error
// text the interface shows.
std::expected<std::string, std::string> append_text_to_focused_element(const InsertionDeps& deps,
                                                                       std::string_view text);

}  // namespace velmora::text_insertion
