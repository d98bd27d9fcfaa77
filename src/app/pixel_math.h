#pragma once

#include <cstdint>

namespace velmora::app::pixels {

// Window geometry is computed on 64-bit values so no intermediate step overflows; results are
// narrowed to the shell's signed 32-bit pixels, wrapping as 32-bit arithmetic would.
using Wide = std::int64_t;

// Sizes arrive unsigned and enter the formulas as signed 32-bit values.
inline Wide from_size(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

inline std::int32_t narrow(Wide value) {
    return static_cast<std::int32_t>(value);
}

}  // namespace velmora::app::pixels
