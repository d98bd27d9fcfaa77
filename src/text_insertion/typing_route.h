#pragma once

#include <expected>
#include <string_view>

#include "text_insertion/field_read_back.h"
#include "text_insertion/insertion_failure.h"
#include "text_insertion/keyboard.h"

namespace velmora::text_insertion {

// The typing route, for a field that takes no text through its value (a browser's page field):
// the field gets the keyboard focus, its caret is put at its end through the text pattern
// (Ctrl+End where the field refuses that), and no key goes out before the field itself shows the
// caret there with nothing selected. Then one blank and the note are typed, line breaks as Enter
// only in a field that takes them; between keys the field must still have the focus. Last, the
// field is read back until it shows the earlier text and the note. Keys that went out without the
// field showing the note are remembered, so the page's retry types nothing more anywhere.
std::expected<void, InsertionFailure> append_by_typing(const FieldReader& reader,
                                                       Keyboard& keyboard, std::string_view text);

}  // namespace velmora::text_insertion
