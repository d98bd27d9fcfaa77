#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace velmora {

// Creates `folder` and its missing parents. The folder itself, when this call creates it, is
// for the owner alone (0700): it holds the session. Missing parents get the usual mode, and an
// existing folder is left as it is. Errors are the system's description.
std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder);

}  // namespace velmora
