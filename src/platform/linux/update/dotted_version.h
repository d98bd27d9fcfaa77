#pragma once

// Release versions as the update server and the program write them: dotted decimal numbers
// ("1.0.2"), compared part by part.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::platform {

using DottedVersion = std::vector<std::uint32_t>;

// "1.0.2" -> {1, 0, 2}. None for anything but 1 to 8 parts of 1 to 9 digits each, so a
// suffix such as "-beta" is never silently ignored.
std::optional<DottedVersion> parse_dotted_version(std::string_view text);

// True when `offered` is strictly newer than `running`; missing trailing parts count as 0,
// so "1.0" and "1.0.0" are the same version.
bool is_strictly_newer(const DottedVersion& offered, const DottedVersion& running);

}  // namespace velmora::platform
