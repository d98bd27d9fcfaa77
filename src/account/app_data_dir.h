#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velmora::shell {
class Shell;
}

namespace velmora::account {

// The per-user application-data folder, created with its parents on every call, for the owner
// alone (0700) as it holds the session (an existing folder is left as it is). Errors: "Failed to
// get app data directory: {e}" and "Failed to create app data directory: {e}".
std::expected<std::filesystem::path, std::string> ensure_app_data_dir(shell::Shell& app);

}  // namespace velmora::account
