#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velmora::shell {

// One built web file, kept Brotli-compressed inside the program.
struct EmbeddedAsset {
    std::string_view path;  // "/index.html", "/assets/index-….js"
    std::span<const std::uint8_t> content;
};

// The constant table of embedded web files, fixed when the program is built.
using AssetTable = std::span<const EmbeddedAsset>;

}  // namespace velmora::shell
