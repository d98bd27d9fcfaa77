#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "audio/system_time_json.h"

namespace velmora::audio {

// The record of "device_settings.json": the user's microphone choice between runs. Only
// `selected_microphone` is ever acted on when read; the rest is written for information.
struct DeviceSettings {
    std::optional<std::string> selected_microphone;
    bool auto_selection_enabled = true;
    std::optional<SystemTime> last_updated;
    std::uint32_t settings_version = 1;
    friend bool operator==(const DeviceSettings&, const DeviceSettings&) = default;
};

inline constexpr std::string_view kDeviceSettingsFileName = "device_settings.json";

// The file's pretty text, keys in field order, no line break at the end. Fails only for a time
// before 1970.
std::expected<std::string, std::string> device_settings_text(const DeviceSettings& settings);

// Reads the file's text: `auto_selection_enabled` and `settings_version` are required, other
// keys are skipped, a key given twice or trailing text is refused; the array of the four values
// is accepted too. The record is named "struct DeviceSettings" in the messages.
std::expected<DeviceSettings, std::string> parse_device_settings(std::string_view text);

}  // namespace velmora::audio
