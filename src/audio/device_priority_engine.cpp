/*
 * Ranks microphones by guessing a device type from the name and sorting on the priority that
 * belongs to that type. Each name is lower-cased once and searched for the patterns of five lists,
 * tried in a fixed order, and the first hit decides. The type and its priority are stored with a
 * copy of the device's id, name and default flag, after which the whole set is sorted. The
 * functions keep no state of their own: the pattern lists are passed in and only read.
 */
#include "audio/device_priority_engine.h"

#include <algorithm>
#include <utility>

#include "common/logging.h"
#include "common/unicode_lowercase.h"

namespace velmora::audio {
namespace {

auto log() {
    return logging::logger("velmora_lib::device_priority_engine");
}

}  // namespace

// The lists are filled by position, so their order must follow the fields of DevicePriorityEngine.
// Patterns must be lower-case, because they are compared with a lower-cased name and one with a
// capital could not match. The last built-in entry catches the "Podrazumevani mikrofon" that
// enumeration gives a default device with an unreadable name; its numbered counterpart, such as
// "Mikrofon 2", matches no pattern and ends up as Unknown.
DevicePriorityEngine new_priority_engine() {
    return {
        {"blue yeti",
         "blue snowball",
         "audio-technica",
         "audio technica",
         "at2020",
         "at2035",
         "rode",
         "podcaster",
         "procaster",
         "podmic",
         "shure",
         "sm7b",
         "sm58",
         "beta 58",
         "electro-voice",
         "re20",
         "samson",
         "c01u",
         "meteor",
         "focusrite",
         "scarlett",
         "zoom",
         "podtrak",
         "behringer",
         "xenyx",
         "akg",
         "c214",
         "c414",
         "neumann",
         "tlm",
         "u87",
         "sennheiser",
         "mkh",
         "e835",
         "e945"},
        {"headset",      "gaming headset", "usb headset", "corsair",  "void",         "hs70",
         "hs80",         "logitech",       "g pro",       "g733",     "g935",         "g432",
         "hyperx",       "cloud",          "steelseries", "arctis",   "razer",        "kraken",
         "blackshark",   "astro",          "a40",         "a50",      "turtle beach", "recon",
         "elite",        "plantronics",    "voyager",     "jabra",    "evolve",       "bose",
         "quietcomfort", "sony",           "wh-1000xm",   "wh-ch720n"},
        {"usb microphone", "usb mic", "desktop microphone", "condenser microphone",
         "dynamic microphone", "studio microphone", "recording microphone", "broadcast microphone",
         "podcast microphone", "streaming microphone", "conference microphone", "webcam microphone",
         "usb audio", "external microphone"},
        {"bluetooth",
         "airpods",
         "air pods",
         "earpods",
         "ear pods",
         "beats",
         "powerbeats",
         "studio buds",
         "galaxy buds",
         "pixel buds",
         "jabra elite",
         "sony wf",
         "bose quietcomfort earbuds",
         "sennheiser momentum",
         "jbl",
         "skullcandy",
         "anker soundcore",
         "1more",
         "wireless headphones",
         "wireless earbuds",
         "true wireless"},
        {"realtek",
         "realtek audio",
         "microphone array",
         "internal microphone",
         "built-in microphone",
         "laptop microphone",
         "integrated microphone",
         "onboard microphone",
         "system microphone",
         "default microphone",
         "primary sound capture driver",
         "conexant",
         "idt",
         "via",
         "analog devices",
         "cirrus logic",
         "sigmatel",
         "creative",
         "sound blaster",
         "intel",
         "high definition audio",
         "hd audio",
         "ac97",
         "podrazumevani mikrofon"},
    };
}

DeviceType categorize_device(const DevicePriorityEngine& engine, std::string_view name) {
    log()->debug("Categorizing device: '{}'", name);
    const auto lowered = lowercase_full(name);
    // The order of this table settles names that fit several lists. "USB Microphone (Realtek
    // Audio)" contains "usb microphone" and "realtek"; the generic USB list is tried before the
    // built-in one, so the result is UsbGenericMic.
    const std::pair<DeviceType, const std::vector<std::string>*> lists[] = {
        {DeviceType::UsbProfessionalMic, &engine.usb_professional_patterns},
        {DeviceType::UsbHeadset, &engine.usb_headset_patterns},
        {DeviceType::UsbGenericMic, &engine.usb_generic_patterns},
        {DeviceType::BluetoothHeadset, &engine.bluetooth_patterns},
        {DeviceType::BuiltinArray, &engine.builtin_array_patterns},
    };
    for (const auto& [type, patterns] : lists) {
        for (const auto& pattern : *patterns) {
            // A plain substring search without word boundaries. Within one list the order of
            // patterns affects only which one is logged, not the type returned.
            if (lowered.find(pattern) != std::string::npos) {
                log()->info("Device '{}' categorized as {} (pattern: '{}')", name,
                            device_type_name(type), pattern);
                return type;
            }
        }
    }
    // Reached only when no pattern matched, and it compares the whole name. "Default" becomes
    // SystemDefault, while "Default Microphone" has already been taken as BuiltinArray by the
    // pattern "default microphone".
    if (lowered == "system default" || lowered == "default") {
        log()->info("Device '{}' categorized as SystemDefault", name);
        return DeviceType::SystemDefault;
    }
    log()->warn("Device '{}' could not be categorized, using Unknown type", name);
    return DeviceType::Unknown;
}

PrioritizedMicrophoneDevice prioritize_device(const DevicePriorityEngine& engine,
                                              const MicrophoneDevice& device) {
    const auto type = categorize_device(engine, device.name);
    // The priority is derived from the type here and stored, so sorting need not categorize again.
    // Code that changes the type of a ranked device must update the priority as well.
    return {device.id, device.name, device.is_default, type, device_type_priority(type)};
}

// Sorts in place by the stored priority and name, without looking at the type.
void sort_prioritized_devices(std::vector<PrioritizedMicrophoneDevice>& devices) {
    // std::string compares its bytes as unsigned values, a prefix first.
    std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
        // Equal entries compare as false both ways, which the sort requires; being stable, it then
        // keeps their input order.
        if (a.priority != b.priority) {
            return a.priority > b.priority;
        }
        // The comparison is case-sensitive: at equal priority "Zoom" comes before "akg", because
        // the byte of "Z" (0x5A) is lower than that of "a" (0x61).
        return a.name < b.name;
    });
}

// Builds a new list, so the result holds its own copies of the ids and names. Empty input gives an
// empty result.
std::vector<PrioritizedMicrophoneDevice> prioritize_devices(const DevicePriorityEngine& engine,
                                                            std::vector<MicrophoneDevice> devices) {
    std::vector<PrioritizedMicrophoneDevice> ranked;
    ranked.reserve(devices.size());
    for (const auto& device : devices) {
        ranked.push_back(prioritize_device(engine, device));
    }
    sort_prioritized_devices(ranked);
    log()->info("Prioritized {} devices", ranked.size());
    // Logged after sorting, so the debug lines show the final ranking.
    for (const auto& device : ranked) {
        log()->debug("  {} (Priority: {}, Type: {})", device.name, device.priority,
                     device_type_name(device.device_type));
    }
    return ranked;
}

}  // namespace velmora::audio
