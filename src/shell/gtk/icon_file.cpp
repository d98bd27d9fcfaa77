/*
 * Turns raw RGBA pixels into a PNG file under the user's runtime folder and answers its path.
 * write_icon_file prepares the folder and the name, then leaves the size check and the encoding to
 * write_png_file.
 */
#include "shell/gtk/icon_file.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <string>

#include "shell/gtk/gobject_ptr.h"

namespace velmora::shell::gtk {

Result<void> write_png_file(const std::filesystem::path& path, std::span<const std::uint8_t> rgba,
                            std::uint32_t width, std::uint32_t height) {
    // A 16 by 16 icon must bring exactly 16 * 16 * 4 = 1024 bytes. Widening to size_t first keeps
    // the product from wrapping at 32 bits.
    if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4) {
        return std::unexpected("the icon is not an RGBA image of its stated size");
    }
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                  static_cast<int>(height), static_cast<int>(width * 4)));
    // The pixbuf holds its own reference to the bytes, so this one can go.
    g_bytes_unref(bytes);
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", &error, nullptr)) {
        // Copied before g_clear_error frees the original text.
        std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return std::unexpected("cannot write the icon file: " + message);
    }
    return {};
}

Result<std::filesystem::path> write_icon_file(std::string_view identifier, std::string_view name,
                                              std::span<const std::uint8_t> rgba,
                                              std::uint32_t width, std::uint32_t height) {
    const std::filesystem::path folder =
        std::filesystem::path(g_get_user_runtime_dir()) / std::string(identifier);
    // An existing folder counts as success and keeps its mode.
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
        return std::unexpected("cannot create the folder " + folder.string());
    }
    // The same name again overwrites the earlier file.
    const auto path = folder / (std::string(name) + ".png");
    auto written = write_png_file(path, rgba, width, height);
    if (!written) {
        return std::unexpected(std::move(written.error()));
    }
    return path;
}

}  // namespace velmora::shell::gtk
