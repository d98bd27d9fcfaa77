#pragma once

#include <atspi/atspi.h>

namespace velmora::platform::atspi {

// The control type id the insertion logic knows an element of this role by: entries and text
// areas are edit fields, documents are documents, labels are text.
int control_type_for_role(AtspiRole role);

}  // namespace velmora::platform::atspi
