#include "account/app_data_dir.h"

#include <fmt/format.h>

#include <system_error>

#include "shell/shell.h"

namespace velmora::account {

std::expected<std::filesystem::path, std::string> ensure_app_data_dir(shell::Shell& app) {
    auto folder = app.app_data_dir();
    if (!folder) {
        return std::unexpected(fmt::format("Failed to get app data directory: {}", folder.error()));
    }
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) {
        return std::unexpected(
            fmt::format("Failed to create app data directory: {}", error.message()));
    }
    return *folder;
}

}  // namespace velmora::account
