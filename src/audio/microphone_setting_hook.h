#pragma once

#include <functional>
#include <string>

namespace velmora::shell {
class Shell;
}

namespace velmora::audio {

// What a save of the setting "selected_microphone" asks of the microphone manager: an empty
// value or "auto" clears the user override, anything else sets it (a failure is only logged),
// then "device-change" goes out with {"device_id", "source": "settings_integration"}. Answers
// false, doing nothing, when no manager is registered.
bool apply_microphone_setting(shell::Shell& app, const std::string& value);

}  // namespace velmora::audio
