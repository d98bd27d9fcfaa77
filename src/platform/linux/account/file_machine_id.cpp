/*
 * Tries the candidate files in order and returns the text of the first that opens. Only a failed
 * open moves on to the next file; a read error or an empty file ends the search.
 */
#include "platform/linux/account/file_machine_id.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace velmora::platform {

std::expected<std::string, std::string> FileMachineId::read_machine_guid() {
    // This preset gives an empty candidate list an error text too.
    std::string open_error = std::generic_category().message(ENOENT);
    for (const auto& path : candidates_) {
        // Cleared so that an older error is not reported for this open; if the stream sets none,
        // ENOENT is used.
        errno = 0;
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            open_error = std::generic_category().message(errno != 0 ? errno : ENOENT);
            continue;
        }
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (file.bad()) {
            return std::unexpected(fmt::format("Failed to read MachineGuid: {}",
                                               std::generic_category().message(EIO)));
        }
        // The file's own terminator, as the registry's terminating NUL, is not part of the id.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        // A file holding only line breaks counts as empty here.
        if (text.empty()) {
            return std::unexpected(fmt::format("Failed to read MachineGuid: {}",
                                               std::generic_category().message(ENODATA)));
        }
        return text;
    }
    return std::unexpected(fmt::format("Failed to open registry key: {}", open_error));
}

}  // namespace velmora::platform
