#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "shell/window.h"

namespace velmora::shell::gtk {

// Writes an 8-bit RGBA image as a PNG file at `path`.
Result<void> write_png_file(const std::filesystem::path& path, std::span<const std::uint8_t> rgba,
                            std::uint32_t width, std::uint32_t height);

// Writes an 8-bit RGBA image as a PNG file into the user's private runtime folder for the
// application (created with owner-only access), since the tray takes icons by file name.
Result<std::filesystem::path> write_icon_file(std::string_view identifier, std::string_view name,
                                              std::span<const std::uint8_t> rgba,
                                              std::uint32_t width, std::uint32_t height);

}  // namespace velmora::shell::gtk
