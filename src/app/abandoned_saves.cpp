#include "app/abandoned_saves.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "account/app_settings.h"
#include "account/user_session.h"
#include "app/window_state.h"
#include "audio/device_settings.h"
#include "common/atomic_file.h"
#include "common/logging.h"
#include "shell/shell.h"

namespace velmora::app {
namespace {

struct SavedFile {
    std::string_view name;
    std::string_view temporary_prefix;  // empty: write_file_atomically's own
};

constexpr SavedFile kSavedFiles[] = {
    {account::kSettingsFileName, {}},
    {account::kSettingsFileName, audio::kSettingsTemporaryName},
    {account::kSessionFileName, {}},
    {kWindowStateFile, {}},
    {audio::kDeviceSettingsFileName, audio::kDeviceSettingsTemporaryName},
};

}  // namespace

std::size_t remove_abandoned_saves(shell::Shell& app) {
    const auto folder = app.app_data_dir();
    std::error_code error;
    if (!folder || !std::filesystem::is_directory(*folder, error)) {
        return 0;
    }
    std::size_t removed = 0;
    for (const auto& file : kSavedFiles) {
        const auto path = *folder / file.name;
        const auto prefix = file.temporary_prefix.empty() ? own_temporary_prefix(path)
                                                          : *folder / file.temporary_prefix;
        removed += remove_abandoned_temporaries(path, prefix).size();
    }
    if (removed > 0) {
        logging::logger("velmora_lib")
            ->info("Removed {} temporary files of saves cut short", removed);
    }
    return removed;
}

}  // namespace velmora::app
