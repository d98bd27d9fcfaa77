#pragma once

// Capture endpoints from the PulseAudio server (or PipeWire's pulse server): every source that
// is not a monitor of an output and has no unplugged jack, by source name, with the source's
// description as its friendly name; the default endpoint is the server's default source.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_endpoints.h"

namespace velmora::platform::pulse {

struct PulseOptions {
    // The server address as libpulse takes it ("unix:/path"); none: PULSE_SERVER or the
    // user's default server.
    std::optional<std::string> server;
    // The longest wait for the connection and for each answer of the server.
    std::chrono::milliseconds timeout{5000};
    std::string client_name = "Velmora";
};

// Each enumerator has a connection of its own while it lives, so enumerations on several threads
// share nothing; one connection is kept between enumerations. A server that cannot be reached,
// or does not answer in time or before the caller's stop, fails open_enumerator.
std::shared_ptr<audio::AudioEndpoints> make_pulse_audio_endpoints(PulseOptions options = {});

}  // namespace velmora::platform::pulse
