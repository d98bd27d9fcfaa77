#pragma once

// Which addresses the client may talk to: http or https, plain http only to this machine.

#include <expected>
#include <string>

#include "http/curl_handles.h"

namespace velmora::http {

// Parses `url` and checks it against the policy; the parsed handle is what gets sent, so the
// address checked is the address used. Errors are the texts of a refused request.
std::expected<CurlUrl, std::string> parse_allowed_url(const std::string& url);

}  // namespace velmora::http
