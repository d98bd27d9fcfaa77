/*
 * Turns the microphone records into their outside forms: fixed names for the two enums, JSON
 * objects for devices and a log text for change events. The ordered record functions decide which
 * keys exist, and the generic forms are converted from them, so a key added to a record shows up
 * in both.
 */
#include "audio/microphone_device.h"

#include <fmt/format.h>

namespace velmora::audio {

// Without a default label the compiler can warn when a new enumerator has no case; a value outside
// the enum still ends at "Unknown".
std::string_view device_type_name(DeviceType type) {
    switch (type) {
        case DeviceType::UsbProfessionalMic:
            return "UsbProfessionalMic";
        case DeviceType::UsbHeadset:
            return "UsbHeadset";
        case DeviceType::UsbGenericMic:
            return "UsbGenericMic";
        case DeviceType::BluetoothHeadset:
            return "BluetoothHeadset";
        case DeviceType::BuiltinArray:
            return "BuiltinArray";
        case DeviceType::SystemDefault:
            return "SystemDefault";
        case DeviceType::Unknown:
            break;
    }
    return "Unknown";
}

std::string_view device_change_type_name(DeviceChangeType type) {
    switch (type) {
        case DeviceChangeType::Added:
            return "Added";
        case DeviceChangeType::Removed:
            return "Removed";
        case DeviceChangeType::DefaultChanged:
            break;
    }
    return "DefaultChanged";
}

json::OrderedJson to_record_json(const MicrophoneDevice& device) {
    json::OrderedJson record = json::OrderedJson::object();
    record["id"] = device.id;
    record["name"] = device.name;
    record["is_default"] = device.is_default;
    return record;
}

// The priority is the device's own stored number, not one worked out again from device_type.
json::OrderedJson to_record_json(const PrioritizedMicrophoneDevice& device) {
    json::OrderedJson record = json::OrderedJson::object();
    record["id"] = device.id;
    record["name"] = device.name;
    record["is_default"] = device.is_default;
    record["device_type"] = device_type_name(device.device_type);
    record["priority"] = device.priority;
    return record;
}

// A record's generic value is the record with its keys sorted.
json::Json to_generic_json(const MicrophoneDevice& device) {
    return json::Json(to_record_json(device));
}

json::Json to_generic_json(const PrioritizedMicrophoneDevice& device) {
    return json::Json(to_record_json(device));
}

std::string debug_quoted(std::string_view text) {
    std::string quoted = "\"";
    // Going byte by byte suits UTF-8, since the bytes of a multi-byte character are all 0x80 or
    // above and cannot equal a quote or backslash. The text a"b becomes "a\"b".
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// A missing name prints as a bare None, which keeps it apart from an empty name, printed as
// Some(""). Doubled braces in the format stand for single ones.
std::string debug_form(const DeviceChangeEvent& event) {
    const auto name = event.device_name ? fmt::format("Some({})", debug_quoted(*event.device_name))
                                        : std::string("None");
    return fmt::format("DeviceChangeEvent {{ event_type: {}, device_id: {}, device_name: {} }}",
                       device_change_type_name(event.event_type), debug_quoted(event.device_id),
                       name);
}

}  // namespace velmora::audio
