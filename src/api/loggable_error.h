#pragma once

#include <string>
#include <string_view>

namespace velmora::api {

// An error text as a log line may show it: texts that can carry reply contents ("API error:
// {body}", "Failed to parse response: {reader message quoting the reply}") keep their prefix
// and lose the rest to its length; a redirect's text, which holds only its status, is kept.
std::string loggable_error(std::string_view error);

}  // namespace velmora::api
