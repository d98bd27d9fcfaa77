/*
 * Converts the stored microphone choice to JSON text and back, returning failures as error strings
 * in both directions. Writing builds an ordered object, so the keys come out in the order they are
 * assigned. Reading first checks the text against a static description of the record and only then
 * picks the values out, which is why the required ones are taken without another test.
 */
#include "audio/device_settings.h"

#include "common/json.h"
#include "common/json_record.h"

namespace velmora::audio {
namespace {

const json::RecordSpec& system_time_spec() {
    static const json::RecordSpec shape{
        "struct SystemTime",
        {{"secs_since_epoch", json::FieldType::U64}, {"nanos_since_epoch", json::FieldType::U32}}};
    return shape;
}

// The two fields marked `true` are optional and the other two required. The nested record is
// passed by pointer, which stays valid because it points at a function-local static.
const json::RecordSpec& device_settings_spec() {
    static const json::RecordSpec shape{
        "struct DeviceSettings",
        {{"selected_microphone", json::FieldType::String, true},
         {"auto_selection_enabled", json::FieldType::Bool},
         {"last_updated", json::FieldType::Record, true, &system_time_spec()},
         {"settings_version", json::FieldType::U32}}};
    return shape;
}

}  // namespace

std::expected<std::string, std::string> device_settings_text(const DeviceSettings& settings) {
    // Converted before the object is built, since a time that cannot be written fails the whole
    // text.
    auto time = optional_system_time_json(settings.last_updated);
    if (!time) {
        return std::unexpected(std::move(time.error()));
    }
    json::OrderedJson record = json::OrderedJson::object();
    record["selected_microphone"] = settings.selected_microphone
                                        ? json::OrderedJson(*settings.selected_microphone)
                                        : json::OrderedJson(nullptr);
    record["auto_selection_enabled"] = settings.auto_selection_enabled;
    record["last_updated"] = std::move(*time);
    record["settings_version"] = settings.settings_version;
    try {
        return json::pretty(record);
    } catch (const std::exception& error) {
        // Only an id that is not UTF-8 gets here.
        return std::unexpected(std::string(error.what()));
    }
}

std::expected<DeviceSettings, std::string> parse_device_settings(std::string_view text) {
    auto record = json::read_record(text, device_settings_spec());
    if (!record) {
        return std::unexpected(std::move(record.error()));
    }
    DeviceSettings settings;
    if (const auto& id = (*record)["selected_microphone"]; id.is_string()) {
        settings.selected_microphone = id.get<std::string>();
    }
    settings.auto_selection_enabled = (*record)["auto_selection_enabled"].get<bool>();
    // Seconds and nanoseconds that do not combine into a time fail the whole parse; a null leaves
    // `last_updated` empty.
    if (const auto& time = (*record)["last_updated"]; time.is_object()) {
        auto parsed = system_time_from_parts(time["secs_since_epoch"].get<std::uint64_t>(),
                                             time["nanos_since_epoch"].get<std::uint32_t>());
        if (!parsed) {
            return std::unexpected(std::move(parsed.error()));
        }
        settings.last_updated = *parsed;
    }
    settings.settings_version = (*record)["settings_version"].get<std::uint32_t>();
    return settings;
}

}  // namespace velmora::audio
