#pragma once

#include <cstdint>

namespace velmora::shell {

// Physical pixels throughout.
struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Position&) const = default;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

struct Monitor {
    Position position;  // top-left corner of the monitor's full area
    Size size;          // full area, not the work area
    double scale_factor = 1.0;
    bool operator==(const Monitor&) const = default;
};

}  // namespace velmora::shell
