#pragma once

#include <expected>
#include <functional>
#include <string>

namespace velmora::shell {
class Shell;
}

namespace velmora::account {

// Where the microphone manager joins a save of "selected_microphone": it sets or clears its
// user override and announces the change. Answers false when no manager is registered (the
// settings file alone then holds the choice). Empty until the microphone subsystem fills it.
using MicrophoneSettingHook = std::function<bool(shell::Shell& app, const std::string& value)>;

// Body of `get_setting`: "true"/"false" or the device id; reads the file on every call.
std::expected<std::string, std::string> get_setting(shell::Shell& app, const std::string& key);

// Body of `save_setting`: checks and stores one key, answers "Setting {key} saved successfully".
std::expected<std::string, std::string> save_setting(shell::Shell& app, const std::string& key,
                                                     const std::string& value,
                                                     const MicrophoneSettingHook& microphone);

}  // namespace velmora::account
