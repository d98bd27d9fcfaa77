#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/audio_endpoints.h"
#include "audio/microphone_device.h"
#include "common/json.h"

namespace velmora {
class Clock;
}

namespace velmora::shell {
class Shell;
}

namespace velmora::audio {

class SmartAudioManager;

// The device summaries of a ranked list, in list order.
json::Json devices_to_json(const std::vector<PrioritizedMicrophoneDevice>& devices);

// Values of the reports and event payloads that may be absent: the device's summary or the
// text, null without one.
json::Json summary_or_null(const std::optional<PrioritizedMicrophoneDevice>& device);
json::Json text_or_null(const std::optional<std::string>& text);

// The status reports of the microphone commands, as JSON objects with sorted keys. Each reads
// the microphone manager when one is registered (every read its own lock hold) and answers a
// "legacy" report without it. They change nothing: no state, no file, no event.

// Body of `get_enhanced_device_status`.
json::Json enhanced_device_status(shell::Shell& app);

// Body of `get_current_device_selection_status`; without the manager the saved choice of
// settings.json is looked up among `available_microphones`.
json::Json current_device_selection_status(shell::Shell& app, AudioEndpoints& endpoints,
                                           Clock& clock);

// The manager's health check: a fresh enumeration, whether device changes are being received,
// and the state's consistency. `timestamp` is taken first.
json::Json system_health_check(SmartAudioManager& manager, Clock& clock);

// Body of `get_microphone_selection_status`.
json::Json microphone_selection_status(const SmartAudioManager& manager);

// Body of `get_device_change_history`: no history is kept, so it shows the present selection.
json::Json device_change_history(const SmartAudioManager& manager);

// Answer of `get_device_change_events`.
json::Json device_change_events(shell::Shell& app, AudioEndpoints& endpoints, Clock& clock);

}  // namespace velmora::audio
