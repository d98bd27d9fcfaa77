#pragma once

#include <memory>

#include "common/guarded.h"
#include "text_insertion/automation.h"

namespace velmora::text_insertion {

// The last editable field the focus monitor found; written by the monitor only, read (and
// held for a whole insertion) by the insertion command.
using FocusedElementStore = Guarded<std::shared_ptr<Element>>;

}  // namespace velmora::text_insertion
