/*
 * Ties each request's enumerator to the text that names it and to the kind of thing it acts on, in
 * one compile-time table. One lookup goes from enumerator to name, for the sending side, and the
 * other from a received name back to its whole row. Both scan the table from the front and take
 * the first match, so a request or name must not appear twice. Nothing is allocated, and the
 * lookups can run in constant expressions.
 */
#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

namespace velmora::platform::atspi {

// Every request the program makes of the accessibility helper. Both ends take the names sent
// over the socket from the one table below, so a request one end adds cannot be spelt
// differently at the other.
enum class HelperRequest {
    // The lookups compare enumerators and never use their numeric values, so the order here may
    // change freely without altering the names. The groups follow the targets in the table,
    // starting with the automation as a whole.
    Release,
    Apartment,
    FocusedElement,
    ForegroundWindowTitle,
    LastActiveWindow,
    // From here to ElementTextPattern the target is Element.
    ElementIsAlive,
    ElementControlType,
    ElementName,
    ElementClassName,
    ElementIsEnabled,
    ElementIsEditable,
    ElementBoundingRectangle,
    ElementSetFocus,
    ElementHasFocus,
    ElementIsMultiLine,
    ElementApplication,
    ElementWindow,
    // The two pattern requests are put to the element itself and so have Element as their target,
    // unlike the value and text requests below.
    ElementValuePattern,
    ElementTextPattern,
    ValueGet,
    ValueSet,
    ValueIsReadOnly,
    ValueInsert,
    TextText,
    TextCharacterCount,
    TextCaret,
    TextSetCaret,
    TextEmbeddedObjects,
    KeyboardPress,
    // Easily confused with Release and KeyboardReleaseModifiers. Names are matched whole, so
    // "release", "keyboard.release" and "keyboard.release_modifiers" stay apart although one
    // begins or ends like another.
    KeyboardRelease,
    KeyboardTypeCharacter,
    KeyboardCanReachFocus,
    KeyboardModifiersHeld,
    KeyboardReleaseModifiers,
    KeyboardInputFocus,
    KeyboardKeepKeysTo,
};

// What a request is about: the automation as a whole, a held element, one of its patterns, or
// the keyboard. Requests about an element carry its handle.
enum class RequestTarget { Automation, Element, Value, Text, Keyboard };

// One row of the table. The target is stated for each row instead of being read from the part
// before the dot, as the automation's own requests have no such part. The name views a string
// literal, so copies of a row stay valid for the life of the program.
struct HelperRequestName {
    HelperRequest request;
    std::string_view name;
    RequestTarget target;
};

// The size is deduced from the rows, so adding one needs no count changed. A new enumerator needs
// a row here as well: without it the code still compiles, but request_name gives an empty name and
// find_request cannot return it. Changing a name changes what goes over the socket, so both ends
// must be built from the same table.
inline constexpr std::array kHelperRequests{
    HelperRequestName{HelperRequest::Release, "release", RequestTarget::Automation},
    HelperRequestName{HelperRequest::Apartment, "apartment", RequestTarget::Automation},
    HelperRequestName{HelperRequest::FocusedElement, "focused_element", RequestTarget::Automation},
    HelperRequestName{HelperRequest::ForegroundWindowTitle, "foreground_window_title",
                      RequestTarget::Automation},
    HelperRequestName{HelperRequest::LastActiveWindow, "last_active_window",
                      RequestTarget::Automation},
    HelperRequestName{HelperRequest::ElementIsAlive, "element.is_alive", RequestTarget::Element},
    HelperRequestName{HelperRequest::ElementControlType, "element.control_type",
                      RequestTarget::Element},
    HelperRequestName{HelperRequest::ElementName, "element.name", RequestTarget::Element},
    HelperRequestName{HelperRequest::ElementClassName, "element.class_name",
                      RequestTarget::Element},
    HelperRequestName{HelperRequest::ElementIsEnabled, "element.is_enabled",
                      RequestTarget::Element},
    HelperRequestName{HelperRequest::ElementIsEditable, "element.is_editable",
                      RequestTarget::Element},
    HelperRequestName{HelperRequest::ElementBoundingRectangle, "element.bounding_rectangle",
                      RequestTarget::Element},
    HelperRequestName{HelperRequest::ElementSetFocus, "element.set_focus", RequestTarget::Element},
    HelperRequestName{HelperRequest::ElementHasFocus, "element.has_focus", RequestTarget::Element},
    HelperRequestName{HelperRequest::ElementIsMultiLine, "element.is_multi_line",
                      RequestTarget::Element},
    HelperRequestName{HelperRequest::ElementApplication, "element.application",
                      RequestTarget::Element},
    HelperRequestName{HelperRequest::ElementWindow, "element.window", RequestTarget::Element},
    HelperRequestName{HelperRequest::ElementValuePattern, "element.value_pattern",
                      RequestTarget::Element},
    HelperRequestName{HelperRequest::ElementTextPattern, "element.text_pattern",
                      RequestTarget::Element},
    HelperRequestName{HelperRequest::ValueGet, "value.get", RequestTarget::Value},
    HelperRequestName{HelperRequest::ValueSet, "value.set", RequestTarget::Value},
    HelperRequestName{HelperRequest::ValueIsReadOnly, "value.is_read_only", RequestTarget::Value},
    HelperRequestName{HelperRequest::ValueInsert, "value.insert", RequestTarget::Value},
    HelperRequestName{HelperRequest::TextText, "text.text", RequestTarget::Text},
    HelperRequestName{HelperRequest::TextCharacterCount, "text.character_count",
                      RequestTarget::Text},
    HelperRequestName{HelperRequest::TextCaret, "text.caret", RequestTarget::Text},
    HelperRequestName{HelperRequest::TextSetCaret, "text.set_caret", RequestTarget::Text},
    HelperRequestName{HelperRequest::TextEmbeddedObjects, "text.embedded_objects",
                      RequestTarget::Text},
    HelperRequestName{HelperRequest::KeyboardPress, "keyboard.press", RequestTarget::Keyboard},
    HelperRequestName{HelperRequest::KeyboardRelease, "keyboard.release", RequestTarget::Keyboard},
    HelperRequestName{HelperRequest::KeyboardTypeCharacter, "keyboard.type_character",
                      RequestTarget::Keyboard},
    HelperRequestName{HelperRequest::KeyboardCanReachFocus, "keyboard.can_reach_focus",
                      RequestTarget::Keyboard},
    HelperRequestName{HelperRequest::KeyboardModifiersHeld, "keyboard.modifiers_held",
                      RequestTarget::Keyboard},
    HelperRequestName{HelperRequest::KeyboardReleaseModifiers, "keyboard.release_modifiers",
                      RequestTarget::Keyboard},
    HelperRequestName{HelperRequest::KeyboardInputFocus, "keyboard.input_focus",
                      RequestTarget::Keyboard},
    HelperRequestName{HelperRequest::KeyboardKeepKeysTo, "keyboard.keep_keys_to",
                      RequestTarget::Keyboard},
};

// The name to send for a request, such as "text.caret" for TextCaret. An enumerator without a row
// gives an empty view, not an error, so the omission shows only where the name is used.
constexpr std::string_view request_name(HelperRequest request) {
    // `const auto*` relies on std::array iterators being plain pointers, as they are in libstdc++
    // and libc++.
    const auto* found = std::find_if(kHelperRequests.begin(), kHelperRequests.end(),
                                     [&](const auto& entry) { return entry.request == request; });
    return found == kHelperRequests.end() ? std::string_view() : found->name;
}

// The request sent under `name`; none for a name the table does not hold.
constexpr std::optional<HelperRequestName> find_request(std::string_view name) {
    // The comparison is exact and case-sensitive: "value.get" finds ValueGet with target Value,
    // while "Value.get" or "value" finds nothing.
    const auto* found = std::find_if(kHelperRequests.begin(), kHelperRequests.end(),
                                     [&](const auto& entry) { return entry.name == name; });
    // Must come before the dereference, since end() points past the last row.
    if (found == kHelperRequests.end()) {
        return std::nullopt;
    }
    return *found;
}

}  // namespace velmora::platform::atspi
