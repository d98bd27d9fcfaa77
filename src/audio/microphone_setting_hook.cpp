/*
 * Carries a saved microphone setting over to the running SmartAudioManager and then tells the
 * windows about it.
 */
#include "audio/microphone_setting_hook.h"

#include "audio/smart_audio_manager.h"
#include "common/logging.h"
#include "shell/shell.h"

namespace velmora::audio {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

}  // namespace

bool apply_microphone_setting(shell::Shell& app, const std::string& value) {
    const auto manager = app.state().get<SmartAudioManager>();
    if (!manager) {
        return false;
    }
    log()->info("🎤 [SETTINGS] Integrating microphone setting with SmartAudioManager");
    // Only an empty value or exactly "auto" means automatic; a value of spaces is handed on as a
    // device id.
    if (value.empty() || value == "auto") {
        if (auto cleared = manager->clear_user_override(); cleared) {
            log()->info("🎤 [SETTINGS] ✅ Cleared user override and resumed automatic selection");
        } else {
            log()->warn("🎤 [SETTINGS] Failed to clear user override in SmartAudioManager: {}",
                        cleared.error());
        }
    } else if (auto set = manager->set_user_override(value); set) {
        log()->info("🎤 [SETTINGS] ✅ Set user override in SmartAudioManager to: {}", value);
    } else {
        log()->warn("🎤 [SETTINGS] Failed to set user override in SmartAudioManager: {}",
                    set.error());
    }
    // An empty value is sent as null, while "auto" goes out as that text. The event is sent even
    // if the manager refused the change.
    const json::Json payload = {
        {"device_id", value.empty() ? json::Json(nullptr) : json::Json(value)},
        {"source", "settings_integration"}};
    if (auto sent = app.emit("device-change", payload); !sent) {
        log()->warn("🎤 [SETTINGS] Failed to emit device-change event: {}", sent.error());
    }
    // True says that a manager was found, not that the override was changed.
    return true;
}

}  // namespace velmora::audio
