#include "common/private_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace velmora {

std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) {
        return {};
    }
    const auto normal = folder.lexically_normal();
    // "a/b/" names "b": the parent of its empty last part would be "b" itself.
    const auto leaf = normal.has_filename() ? normal : normal.parent_path();
    if (leaf.has_parent_path()) {
        std::filesystem::create_directories(leaf.parent_path(), error);
        if (error) {
            return std::unexpected(error.message());
        }
    }
    if (::mkdir(leaf.c_str(), S_IRWXU) != 0) {
        const int failure = errno;
        // Another writer may have created it meanwhile; anything else standing there is an error.
        if (failure != EEXIST || !std::filesystem::is_directory(leaf, error)) {
            return std::unexpected(std::generic_category().message(failure));
        }
    }
    return {};
}

}  // namespace velmora
