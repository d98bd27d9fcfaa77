#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/audio_endpoints.h"
#include "audio/microphone_device.h"

namespace velmora::audio {

// The active capture devices in the platform's order, the default one flagged. Endpoints that
// cannot be fetched or whose id cannot be read are left out; an unreadable name becomes
// "Podrazumevani mikrofon" (the default) or "Mikrofon {n}". When nothing is left, the two
// fallback devices "fallback_default" and "fallback_system" stand in. Errors begin with
// "Failed to initialize COM: ", "Failed to create device enumerator: ",
// "Failed to enumerate audio endpoints: " or "Failed to get device count: ". Blocks the
// calling thread until the audio system answers or `stop` is requested; logs every step under
// "velmora_lib".
std::expected<std::vector<MicrophoneDevice>, std::string> enumerate_audio_devices(
    AudioEndpoints& endpoints, std::stop_token stop = {});

// The two stand-ins the microphone manager uses when enumeration fails: "mock_default"
// (default) and "mock_system".
std::vector<MicrophoneDevice> create_mock_devices();

// The reason a friendly name could not be read, as log lines give it:
// "Failed to open property store: {e}", "Failed to get friendly name: {e}",
// "Unexpected PROPVARIANT type: {t}" or "Failed to convert name: {e}".
std::string friendly_name_failure_reason(const EndpointTextError& error);

}  // namespace velmora::audio
