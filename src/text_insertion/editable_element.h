#pragma once

#include "text_insertion/automation.h"

namespace velmora::text_insertion {

// Whether a focused element is a text field, whatever its role (an entry, a rich-text editor's
// section or document, a word processor's paragraph): enabled, editable, its text readable
// and, where it offers a value, that value readable and not read-only. Looks only; selects
// nothing.
bool is_editable_element(Element& element);

}  // namespace velmora::text_insertion
