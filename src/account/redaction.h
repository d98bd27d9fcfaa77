#pragma once

#include <string>
#include <string_view>

namespace velmora::account {

// What a log line shows in place of an e-mail address, a password, a token or feedback text:
// only its length, "<redacted, 17 chars>".
std::string redacted(std::string_view secret);

}  // namespace velmora::account
