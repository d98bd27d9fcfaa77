#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "audio/microphone_device.h"

namespace velmora::audio {

// The category name patterns, lower-case, each list in the order it is tried. Built once and
// read by any number of threads.
struct DevicePriorityEngine {
    std::vector<std::string> usb_professional_patterns;
    std::vector<std::string> usb_headset_patterns;
    std::vector<std::string> usb_generic_patterns;
    std::vector<std::string> bluetooth_patterns;
    std::vector<std::string> builtin_array_patterns;
};

DevicePriorityEngine new_priority_engine();

// The first list (in category order) with a pattern inside the fully lower-cased name decides;
// short patterns match inside longer words ("Aviation" holds "via"). A name that is exactly
// "default" or "system default" after lower-casing is SystemDefault; anything else Unknown.
DeviceType categorize_device(const DevicePriorityEngine& engine, std::string_view name);

PrioritizedMicrophoneDevice prioritize_device(const DevicePriorityEngine& engine,
                                              const MicrophoneDevice& device);

// Ranks the devices: higher priority first, then names by their UTF-8 bytes, ties in input
// order. The default flag and the id play no part.
std::vector<PrioritizedMicrophoneDevice> prioritize_devices(const DevicePriorityEngine& engine,
                                                            std::vector<MicrophoneDevice> devices);

void sort_prioritized_devices(std::vector<PrioritizedMicrophoneDevice>& devices);

}  // namespace velmora::audio
