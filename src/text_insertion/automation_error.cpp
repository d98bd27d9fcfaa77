/*
 * Renders a failed accessibility call for messages, its code padded to eight hex digits: 5 gives
 * 0x00000005.
 */
#include <fmt/format.h>

#include "text_insertion/automation.h"

namespace velmora::text_insertion {

std::string error_text(const AutomationError& error) {
    const auto code = fmt::format("0x{:08X}", error.code);
    if (error.description.empty()) {
        return code;
    }
    return fmt::format("{} ({})", error.description, code);
}

}  // namespace velmora::text_insertion
