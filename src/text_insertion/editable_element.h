#pragma once

#include "text_insertion/automation.h"

namespace velmora::text_insertion {

// Whether a field takes text: enabled, not read-only, and its value readable (or, without a
// value pattern, a text pattern with a document range). Looks only; selects nothing.
// The control type is the caller's test.
bool is_editable_element(Element& element);

}  // namespace velmora::text_insertion
