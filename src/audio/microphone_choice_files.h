#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "audio/device_settings.h"

namespace velmora::audio {

// Sets "selected_microphone" of the application's settings.json in `folder` (creating the
// folder), keeping every other setting as the file holds it at that moment. Holds the file's
// lock for the whole read-change-write, as the settings commands do. A file that cannot be
// parsed is moved aside and the defaults take its place. Errors:
// "Failed to create settings directory: {e}", "Failed to read settings file: {e}",
// "Failed to serialize settings: {e}", "Failed to write temporary settings: {e}",
// "Failed to move settings file: {e}".
std::expected<void, std::string> write_selected_microphone(
    const std::filesystem::path& folder, const std::optional<std::string>& device_id);

// Replaces device_settings.json in `folder` (creating the folder) through a temporary file
// "device_settings.tmp-XXXXXX" of its own; settings.json is written through "settings.tmp-XXXXXX".
// Errors: "Failed to create device settings directory: {e}",
// "Failed to serialize device settings: {e}", "Failed to write temporary device settings: {e}",
// "Failed to move device settings file: {e}".
std::expected<void, std::string> write_device_settings(const std::filesystem::path& folder,
                                                       const DeviceSettings& settings);

// The selection stored in one of the two files, as start-up reads it.
struct StoredChoice {
    enum class State { Missing, ReadFailed, ParseFailed, Read } state = State::Missing;
    std::string error;  // ReadFailed, ParseFailed: the reader's text
    std::optional<std::string> selected_microphone;
};

// `selected_microphone` of device_settings.json / settings.json in `folder`, each read under
// the file's lock. Bytes that are not UTF-8 are a read failure.
StoredChoice read_device_settings_choice(const std::filesystem::path& folder);
StoredChoice read_settings_choice(const std::filesystem::path& folder);

}  // namespace velmora::audio
