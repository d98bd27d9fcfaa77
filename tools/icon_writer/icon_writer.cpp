// velmora_icon_writer OUT.png: the program's default window icon as a PNG file.
#include <cstdio>

#include "app/app_config.h"
#include "shell/gtk/icon_file.h"

// Writes the built-in icon's RGBA pixels to the given path and exits with 0 on success, 1 when
// writing fails and 2 for a wrong argument count.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora_icon_writer OUT.png\n");
        return 2;
    }
    const auto icon = velmora::app::default_window_icon();
    const auto written =
        velmora::shell::gtk::write_png_file(argv[1], icon.rgba, icon.width, icon.height);
    if (!written) {
        std::fprintf(stderr, "velmora_icon_writer: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
