#pragma once

#include <memory>

#include "audio/audio_endpoints.h"
#include "shell/command.h"

namespace velmora {
class Clock;
}

namespace velmora::audio {

// What the microphone commands need from outside the subsystem.
struct MicrophoneServices {
    std::shared_ptr<AudioEndpoints> endpoints;
    Clock* clock = nullptr;  // the real clock when null
};

// Registers clear_smart_user_override, is_smart_auto_selection_active, get_device_state_info,
// start_wmi_device_monitoring, get_device_change_events, get_available_microphones,
// get_enhanced_device_status and get_current_device_selection_status. Each finds the
// microphone manager in the shell's shared state and answers without it where it can.
// Also registers the commands of the two functions below. The clock outlives the registry.
void register_microphone_commands(shell::CommandRegistry& registry, MicrophoneServices services);

// is_smart_audio_system_initialized, get_current_smart_device, get_smart_available_devices,
// get_smart_user_override_status, set_smart_user_override, validate_device_state_consistency,
// refresh_and_validate_device_state, stop_wmi_device_monitoring, perform_system_health_check,
// get_microphone_selection_status and get_device_change_history.
void register_smart_microphone_commands(shell::CommandRegistry& registry, Clock& clock);

// get_current_microphone_selection, set_microphone_selection, trigger_device_refresh,
// emit_device_change_notification and force_device_refresh_and_notify.
void register_microphone_selection_commands(shell::CommandRegistry& registry, Clock& clock);

}  // namespace velmora::audio
