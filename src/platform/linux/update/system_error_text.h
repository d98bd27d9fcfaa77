#pragma once

// Texts for failed system calls, worded so that the update error classifier files them under
// the right kind: no room left reads as disk space, a refused write as permission.

#include <string>
#include <string_view>

namespace velmora::platform {

// "<what>: <system description>", led by "not enough disk space" or "permission denied" for
// the errors of those kinds. `what` must not itself name another kind.
std::string system_error_text(std::string_view what, int error_number);

}  // namespace velmora::platform
