/*
 * Puts an errno value and the caller's description into one message, led by a fixed phrase for
 * storage and permission errors.
 */
#include "platform/linux/update/system_error_text.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace velmora::platform {

std::string system_error_text(std::string_view what, int error_number) {
    const char* description = std::strerror(error_number);
    // ENOSPC gives "not enough disk space: <what> (<description>)"; an errno not listed, such as
    // EIO, gets no leading phrase.
    switch (error_number) {
        case ENOSPC:
        case EDQUOT:
            return fmt::format("not enough disk space: {} ({})", what, description);
        case EACCES:
        case EPERM:
        case EROFS:
            return fmt::format("permission denied: {} ({})", what, description);
        default:
            return fmt::format("{}: {}", what, description);
    }
}

}  // namespace velmora::platform
