#pragma once

// The microphone records the audio subsystem passes around: a listed capture device, its
// category and rank, and a change the device monitor reports; with their JSON and log forms.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace velmora::audio {

// One capture endpoint as listed.
struct MicrophoneDevice {
    std::string id;  // opaque, compared byte for byte
    std::string name;
    bool is_default = false;
    friend bool operator==(const MicrophoneDevice&, const MicrophoneDevice&) = default;
};

// Device categories in falling priority; the numeric value indexes kDeviceTypePriority.
enum class DeviceType : std::uint8_t {
    UsbProfessionalMic,
    UsbHeadset,
    UsbGenericMic,
    BluetoothHeadset,
    BuiltinArray,
    SystemDefault,
    Unknown,
};

inline constexpr std::array<std::uint8_t, 7> kDeviceTypePriority{95, 90, 85, 80, 60, 50, 30};

constexpr std::uint8_t device_type_priority(DeviceType type) {
    return kDeviceTypePriority[static_cast<std::size_t>(type)];
}

// "UsbHeadset": the name in JSON and in log lines alike.
std::string_view device_type_name(DeviceType type);

struct PrioritizedMicrophoneDevice {
    std::string id;
    std::string name;
    bool is_default = false;
    DeviceType device_type = DeviceType::Unknown;
    std::uint8_t priority = 0;
    friend bool operator==(const PrioritizedMicrophoneDevice&,
                           const PrioritizedMicrophoneDevice&) = default;
};

enum class DeviceChangeType {
    Added,
    Removed,
    DefaultChanged,
};

std::string_view device_change_type_name(DeviceChangeType type);

struct DeviceChangeEvent {
    DeviceChangeType event_type = DeviceChangeType::Added;
    std::string device_id;
    std::optional<std::string> device_name;
    friend bool operator==(const DeviceChangeEvent&, const DeviceChangeEvent&) = default;
};

// Record forms, keys in field order: {"id", "name", "is_default"} and
// {"id", "name", "is_default", "device_type", "priority"}.
json::OrderedJson to_record_json(const MicrophoneDevice& device);
json::OrderedJson to_record_json(const PrioritizedMicrophoneDevice& device);

// Generic forms, keys in ascending byte order, for objects built key by key: the plain
// summary {"id", "is_default", "name"} and the device summary
// {"device_type", "id", "is_default", "name", "priority"}.
json::Json to_generic_json(const MicrophoneDevice& device);
json::Json to_generic_json(const PrioritizedMicrophoneDevice& device);

// Log form: DeviceChangeEvent { event_type: Added, device_id: "x", device_name: Some("y") }
std::string debug_form(const DeviceChangeEvent& event);

// A text in double quotes with quotes and backslashes escaped, as log lines quote values.
std::string debug_quoted(std::string_view text);

}  // namespace velmora::audio
