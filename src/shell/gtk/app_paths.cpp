/*
 * Picks the per-user data folder from its arguments alone, touching neither environment nor disk:
 * with identifier "app", an absolute "/d" gives "/d/app", while a relative "d" falls through to
 * the home folder.
 */
#include "shell/gtk/app_paths.h"

namespace velmora::shell::gtk {

Result<std::filesystem::path> app_data_dir_for(std::string_view identifier,
                                               std::string_view xdg_data_home,
                                               std::string_view home) {
    const std::filesystem::path data_home(xdg_data_home);
    if (!xdg_data_home.empty() && data_home.is_absolute()) {
        return data_home / identifier;
    }
    if (home.empty()) {
        return std::unexpected("neither XDG_DATA_HOME nor HOME is set");
    }
    return std::filesystem::path(home) / ".local" / "share" / identifier;
}

}  // namespace velmora::shell::gtk
