/*
 * Clears leftovers of interrupted saves out of the application-data folder and logs how many went,
 * if any did.
 */
#include "app/abandoned_saves.h"

#include <filesystem>
#include <system_error>

#include "common/atomic_file.h"
#include "common/logging.h"
#include "shell/shell.h"

namespace velmora::app {

std::size_t remove_abandoned_saves(shell::Shell& app) {
    const auto folder = app.app_data_dir();
    std::error_code error;
    // The error-code form does not throw, so a folder that is missing or cannot be examined counts
    // as nothing to remove.
    if (!folder || !std::filesystem::is_directory(*folder, error)) {
        return 0;
    }
    const auto removed = remove_abandoned_temporaries_in(*folder).size();
    if (removed > 0) {
        logging::logger("velmora_lib")
            ->info("Removed {} temporary files of saves cut short", removed);
    }
    return removed;
}

}  // namespace velmora::app
