/*
 * Asks the shell for the folder path, then creates that folder. Each step puts its own prefix on
 * its error, so the text shows which of the two failed.
 */
#include "account/app_data_dir.h"

#include <fmt/format.h>

#include "common/private_folder.h"
#include "shell/shell.h"

namespace velmora::account {

std::expected<std::filesystem::path, std::string> ensure_app_data_dir(shell::Shell& app) {
    auto folder = app.app_data_dir();
    if (!folder) {
        return std::unexpected(fmt::format("Failed to get app data directory: {}", folder.error()));
    }
    if (auto created = create_private_folder(*folder); !created) {
        return std::unexpected(
            fmt::format("Failed to create app data directory: {}", created.error()));
    }
    return *folder;
}

}  // namespace velmora::account
