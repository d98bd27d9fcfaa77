#pragma once

#include <string_view>

namespace velmora::app {

// A secondary window's label and the words its log lines and answers use for it
// ("Hiding help window", "Help window not found").
struct WindowNames {
    std::string_view label;
    std::string_view name;   // lower case, inside sentences
    std::string_view title;  // capitalised, at the start of sentences
};

inline constexpr WindowNames kHelpWindow{"help", "help", "Help"};
inline constexpr WindowNames kSettingsWindow{"settings", "settings", "Settings"};
inline constexpr WindowNames kRecordingStatusWindow{"recording-status", "recording status",
                                                    "Recording status"};

}  // namespace velmora::app
