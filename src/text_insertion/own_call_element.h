#pragma once

#include <memory>

#include "text_insertion/automation.h"

namespace velmora::text_insertion {

// The element (and the patterns and ranges it hands out) with every call run on the automation
// thread on its own: a caller off that thread holds the automation for one call at a time, so
// an insertion waits for one call at most, never for a whole sequence. A call whose run cannot
// start fails with the automation's error.
std::shared_ptr<Element> with_own_calls(std::shared_ptr<Element> element, Automation& automation);

}  // namespace velmora::text_insertion
