#pragma once

// Which addresses the update service fetches from: https only. Plain http (to a loopback host
// alone) only when the settings allow it, which only tests do.

#include <expected>
#include <string>

namespace velmora::platform {

std::expected<void, std::string> check_update_address(const std::string& url,
                                                      bool allow_loopback_http);

}  // namespace velmora::platform
