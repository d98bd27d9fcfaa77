#pragma once

#include <filesystem>
#include <string_view>

#include "shell/window.h"

namespace velmora::shell::gtk {

// The per-user data folder of the application: $XDG_DATA_HOME/{identifier}, else
// $HOME/.local/share/{identifier}. A relative XDG_DATA_HOME is ignored, as the XDG rules say.
// Empty texts stand for unset variables.
Result<std::filesystem::path> app_data_dir_for(std::string_view identifier,
                                               std::string_view xdg_data_home,
                                               std::string_view home);

}  // namespace velmora::shell::gtk
