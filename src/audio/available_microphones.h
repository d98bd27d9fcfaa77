#pragma once

#include <optional>
#include <vector>

#include "audio/audio_endpoints.h"
#include "audio/microphone_device.h"

namespace velmora::shell {
class Shell;
}

namespace velmora::audio {

// The three devices the microphone list shows when nothing else yields one: "default"
// ("Podrazumevani mikrofon", default), "realtek_array" and "usb_headset".
std::vector<MicrophoneDevice> standby_microphones();

// Body of `get_available_microphones`, never empty: the microphone manager's ranked list when
// it has one, else the direct enumeration, else the three stand-ins.
std::vector<MicrophoneDevice> available_microphones(shell::Shell& app, AudioEndpoints& endpoints);

// The saved choice of settings.json as a device of `available_microphones`; none when nothing
// is saved or the saved id is not listed. A lookup only: a choice that is not listed now (the
// device unplugged, or the list being stand-ins) stays saved for when it returns.
std::optional<MicrophoneDevice> saved_microphone_choice(shell::Shell& app,
                                                        AudioEndpoints& endpoints);

}  // namespace velmora::audio
