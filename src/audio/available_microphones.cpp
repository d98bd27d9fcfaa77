#include "audio/available_microphones.h"

#include <algorithm>

#include "account/app_settings.h"
#include "audio/device_enumeration.h"
#include "audio/smart_audio_manager.h"
#include "common/logging.h"
#include "shell/shell.h"

namespace velmora::audio {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

void log_devices(const std::vector<MicrophoneDevice>& devices) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        log()->info("🎤 [API] Device {}: {} (ID: {}, default: {})", i, devices[i].name,
                    devices[i].id, devices[i].is_default);
    }
}

}  // namespace

std::vector<MicrophoneDevice> standby_microphones() {
    return {{"default", "Podrazumevani mikrofon", true},
            {"realtek_array", "Microphone Array (Realtek Audio)", false},
            {"usb_headset", "USB Headset Microphone", false}};
}

std::vector<MicrophoneDevice> available_microphones(shell::Shell& app, AudioEndpoints& endpoints) {
    log()->info("🎤 [API] get_available_microphones() called from frontend");
    const auto manager = app.state().get<SmartAudioManager>();
    // The manager may not be registered in the application state yet. The list is then built
    // without it, and the same pointer is tested again below before its stop token is taken.
    if (manager) {
        log()->info("🎤 [API] Using SmartAudioManager for device enumeration");
        const auto ranked = manager->get_available_devices();
        // An empty ranking isn't an answer here: it falls through to the direct enumeration, which
        // keeps the result from being empty.
        if (!ranked.empty()) {
            std::vector<MicrophoneDevice> devices;
            devices.reserve(ranked.size());
            for (const auto& device : ranked) {
                devices.push_back({device.id, device.name, device.is_default});
            }
            log()->info("🎤 [API] ✅ SmartAudioManager found {} devices", devices.size());
            log_devices(devices);
            return devices;
        }
        log()->warn("🎤 [API] SmartAudioManager returned no devices, attempting fallback");
    }
    log()->info("🎤 [API] Attempting direct audio device enumeration...");
    // Given up with the manager's own waits when the run ends.
    auto enumerated =
        enumerate_audio_devices(endpoints, manager ? manager->ending() : std::stop_token());
    if (enumerated && !enumerated->empty()) {
        log()->info("🎤 [API] ✅ Successfully found {} real microphones via direct enumeration",
                    enumerated->size());
        log_devices(*enumerated);
        return std::move(*enumerated);
    }
    if (!enumerated) {
        log()->error("🎤 [API] ❌ Failed to enumerate real microphones: {}", enumerated.error());
    }
    auto devices = standby_microphones();
    log()->warn("🎤 [API] ⚠️ All enumeration methods failed, falling back to mock data");
    log()->info("🎤 [API] Using {} mock microphones as fallback", devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        log()->info("🎤 [API] Mock device {}: {} (ID: {})", i, devices[i].name, devices[i].id);
    }
    return devices;
}

std::optional<MicrophoneDevice> saved_microphone_choice(shell::Shell& app,
                                                        AudioEndpoints& endpoints) {
    // With nothing saved the function returns before any listing, so no audio enumeration is
    // started for it.
    const auto saved = account::load_app_settings(app).selected_microphone;
    if (!saved) {
        return std::nullopt;
    }
    const auto devices = available_microphones(app, endpoints);
    const auto listed = std::find_if(devices.begin(), devices.end(),
                                     [&](const auto& device) { return device.id == *saved; });
    if (listed == devices.end()) {
        return std::nullopt;
    }
    return *listed;
}

}  // namespace velmora::audio
