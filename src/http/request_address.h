#pragma once

#include <string>
#include <string_view>

namespace velmora::http {

// A base address and a path joined with exactly one "/" between them, whatever either side
// brings: "https://host/" and "/api/x" give "https://host/api/x", and a base with a path of its
// own keeps it ("https://host/velmora/" gives "https://host/velmora/api/x"). Servers that do not
// merge slashes answer "//api/x" with 404.
std::string request_address(std::string_view base, std::string_view path);

}  // namespace velmora::http
