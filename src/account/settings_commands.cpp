/*
 * Reads and writes single settings by key, with every value passed as text. Reading takes the
 * whole record and picks one field; saving builds a small change for one field and hands it to
 * update_app_settings, which applies it to the stored record. An unknown key is an error in both
 * directions.
 */
#include "account/settings_commands.h"

#include <fmt/format.h>

#include "account/app_settings.h"
#include "common/logging.h"

namespace velmora::account {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

constexpr std::string_view kSelectedMicrophone = "selected_microphone";
constexpr std::string_view kSummarizationEnabled = "summarization_enabled";

std::unexpected<std::string> unknown_key(const std::string& key) {
    return std::unexpected(fmt::format("Unknown setting key: {}", key));
}

}  // namespace

// Cannot tell an unset microphone from an empty one: both come back as an empty string.
std::expected<std::string, std::string> get_setting(shell::Shell& app, const std::string& key) {
    log()->info("Getting setting: {}", key);
    const auto settings = load_app_settings(app);
    std::string value;
    if (key == kSelectedMicrophone) {
        value = settings.selected_microphone.value_or("");
    } else if (key == kSummarizationEnabled) {
        value = settings.summarization_enabled ? "true" : "false";
    } else {
        return unknown_key(key);
    }
    log()->info("Setting {} = {}", key, value);
    return value;
}

std::expected<std::string, std::string> save_setting(shell::Shell& app, const std::string& key,
                                                     const std::string& value,
                                                     const MicrophoneSettingHook& microphone) {
    log()->info("Saving setting: {} = {}", key, value);
    load_app_settings(app);
    // Only the saved key is applied to the file as it is when written: the microphone manager
    // rewrites "selected_microphone" meanwhile, and another save may have changed the other key.
    std::function<void(AppSettings&)> change;
    if (key == kSelectedMicrophone) {
        // An empty value clears the choice, which is then stored as null.
        auto choice = value.empty() ? std::nullopt : std::optional<std::string>(value);
        // The hook runs before the file is updated. Whether it is absent or answers false, the
        // save still goes ahead.
        if (!microphone || !microphone(app, value)) {
            log()->info("🎤 [SETTINGS] SmartAudioManager not available, using legacy settings only");
        }
        // Captured by copy, because change runs after this block has ended and choice is gone.
        change = [choice](AppSettings& settings) { settings.selected_microphone = choice; };
    } else if (key == kSummarizationEnabled) {
        // Only these exact spellings pass; "True" or "1" is refused before anything is written.
        if (value != "true" && value != "false") {
            return std::unexpected(
                fmt::format("Invalid boolean value for summarization_enabled: {}", value));
        }
        change = [enabled = value == "true"](AppSettings& settings) {
            settings.summarization_enabled = enabled;
        };
    } else {
        return unknown_key(key);
    }
    if (auto saved = update_app_settings(app, change); !saved) {
        return std::unexpected(saved.error());
    }
    return fmt::format("Setting {} saved successfully", key);
}

}  // namespace velmora::account
