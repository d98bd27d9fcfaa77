/*
 * Builds the JSON answers for microphone status, device changes and health from the manager's
 * current state. The reports gather their values through separate manager calls, then assemble one
 * object with small helpers that turn missing values into null. Since those calls are not one
 * atomic read, a change in between can leave parts of one report from different moments. Three of
 * the reports look the manager up themselves and have a reduced answer without it; the others are
 * given it by the caller.
 */
#include "audio/device_status_reports.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "audio/available_microphones.h"
#include "audio/smart_audio_manager.h"
#include "common/clock.h"
#include "common/logging.h"
#include "shell/shell.h"

namespace velmora::audio {
namespace {

auto log() {
    return logging::logger("velmora_lib");
}

constexpr std::string_view kNoManagerIssue = "SmartAudioManager not available";

// Fractions of a second are dropped; a missing time gives null rather than 0, which would read as
// 1970.
json::Json seconds_or_null(const std::optional<SystemTime>& time) {
    return time ? json::Json(whole_seconds_since_epoch(*time)) : json::Json(nullptr);
}

// Gives every key the same value: keys "a" and "b" with false make {"a": false, "b": false}. The
// reports use it to switch a whole set of capabilities on or off.
json::Json flags(std::initializer_list<const char*> keys, bool value) {
    json::Json object = json::Json::object();
    for (const auto* key : keys) {
        object[key] = value;
    }
    return object;
}

// Both keys are present either way; without issues the list is [] and `is_valid` is true.
json::Json consistency(const std::vector<std::string>& issues) {
    return {{"is_valid", issues.empty()}, {"issues", issues}};
}

// A missing manager counts as an invalid state, in the same two-key form as consistency, so
// readers handle one shape. The explicit array keeps the single text a list.
json::Json no_manager_consistency() {
    return {{"is_valid", false}, {"issues", json::Json::array({std::string(kNoManagerIssue)})}};
}

const char* selection_mode(bool automatic) {
    return automatic ? "automatic" : "manual";
}

}  // namespace

// Starts from an explicit array so that no devices gives [] rather than null.
json::Json devices_to_json(const std::vector<PrioritizedMicrophoneDevice>& devices) {
    json::Json list = json::Json::array();
    for (const auto& device : devices) {
        list.push_back(to_generic_json(device));
    }
    return list;
}

json::Json summary_or_null(const std::optional<PrioritizedMicrophoneDevice>& device) {
    return device ? to_generic_json(*device) : json::Json(nullptr);
}

json::Json text_or_null(const std::optional<std::string>& text) {
    return text ? json::Json(*text) : json::Json(nullptr);
}

json::Json enhanced_device_status(shell::Shell& app) {
    log()->info("🎤 [API] Getting enhanced device status with real-time information...");
    // The braces make an initializer_list whose array lives as long as this variable, so both
    // branches can use it.
    const auto capabilities = {"automatic_fallback", "priority_based", "real_time_events",
                               "smart_selection"};
    const auto manager = app.state().get<SmartAudioManager>();
    if (!manager) {
        log()->warn("🎤 [API] SmartAudioManager not available, providing basic status");
        // This form leaves out `last_updated` and `user_override`, so a reader must expect the
        // keys to be absent, not only null.
        return {{"available_devices", json::Json::array()},
                {"capabilities", flags(capabilities, false)},
                {"current_device", nullptr},
                {"selection_mode", "legacy"},
                {"state_consistency", no_manager_consistency()}};
    }
    const auto current = manager->get_current_device();
    const auto automatic = manager->is_auto_selection_active();
    const auto user_override = manager->get_user_override();
    const auto devices = manager->get_available_devices();
    const auto info = manager->read_device_state_info();
    const auto issues = manager->validate_state_consistency();
    log()->info("🎤 [API] ✅ Enhanced device status retrieved");
    return {{"available_devices", devices_to_json(devices)},
            {"capabilities", flags(capabilities, true)},
            {"current_device", summary_or_null(current)},
            {"last_updated", seconds_or_null(info.last_updated)},
            {"selection_mode", selection_mode(automatic)},
            {"state_consistency", consistency(issues)},
            {"user_override", text_or_null(user_override)}};
}

json::Json current_device_selection_status(shell::Shell& app, AudioEndpoints& endpoints,
                                           Clock& clock) {
    log()->info("🎤 [API] Getting current device selection status with enhanced information...");
    const auto capabilities = {"automatic_fallback", "priority_based", "smart_selection",
                               "user_override"};
    const auto manager = app.state().get<SmartAudioManager>();
    if (!manager) {
        log()->warn("🎤 [API] SmartAudioManager not available, using legacy selection status");
        // Shown as the current device here; null when the lookup finds none. Unlike the full form,
        // this one has no `last_updated`.
        const auto saved = saved_microphone_choice(app, endpoints);
        return {{"capabilities", flags(capabilities, false)},
                {"current_device", saved ? to_generic_json(*saved) : json::Json(nullptr)},
                {"selection_type", "legacy"},
                {"state_consistency", no_manager_consistency()},
                {"timestamp", whole_seconds_since_epoch(clock.wall_now())},
                {"user_override_device", nullptr}};
    }
    const auto current = manager->get_current_device();
    const auto automatic = manager->is_auto_selection_active();
    // Fetched as a device, not an id, because the report shows the override with the same summary
    // as the current device.
    const auto override_device = manager->get_user_override_device();
    const auto info = manager->read_device_state_info();
    const auto issues = manager->validate_state_consistency();
    log()->info("🎤 [API] ✅ Current device selection status retrieved");
    // `timestamp` is when the report was made, `last_updated` when the selection state was last
    // stamped.
    return {{"capabilities", flags(capabilities, true)},
            {"current_device", summary_or_null(current)},
            {"last_updated", seconds_or_null(info.last_updated)},
            {"selection_type", selection_mode(automatic)},
            {"state_consistency", consistency(issues)},
            {"timestamp", whole_seconds_since_epoch(clock.wall_now())},
            {"user_override_device", summary_or_null(override_device)}};
}

json::Json system_health_check(SmartAudioManager& manager, Clock& clock) {
    // Hides the file's log() inside this function, so its lines go under the manager's logger name
    // instead of the general one.
    const auto log = logging::logger("velmora_lib::smart_audio_manager");
    log->info("🎤 [SmartAudioManager] Performing comprehensive system health check...");
    const auto timestamp = whole_seconds_since_epoch(clock.wall_now());
    const auto devices = manager.enumerate_devices_with_fallback();
    // The status here is fixed: an empty list reads "Found 0 devices" and is still healthy, and
    // the count plays no part in the overall status.
    const json::Json enumeration = {{"device_count", devices.size()},
                                    {"message", fmt::format("Found {} devices", devices.size())},
                                    {"status", "healthy"}};
    const bool monitoring = manager.is_monitoring_active();
    const json::Json wmi = {
        {"message", monitoring ? "WMI monitoring active"
                               : "WMI monitoring not active - operating in fallback mode"},
        {"status", monitoring ? "healthy" : "degraded"}};
    const auto issues = manager.validate_state_consistency();
    // Replaced as a whole when there are issues, so the `issues` key exists only in the warning
    // form.
    json::Json consistent = {{"message", "State is consistent"}, {"status", "healthy"}};
    if (!issues.empty()) {
        consistent = {{"issues", issues},
                      {"message", fmt::format("Found {} consistency issues", issues.size())},
                      {"status", "warning"}};
    }
    // Either problem alone is enough. With monitoring on and 2 issues, the consistency part says
    // "warning" while the overall status says "degraded"; "warning" is never an overall value.
    const char* overall = !monitoring || !issues.empty() ? "degraded" : "healthy";
    log->info("🎤 [SmartAudioManager] ✅ System health check completed - status: {}", overall);
    return {{"components",
             {{"device_enumeration", enumeration},
              {"state_consistency", consistent},
              {"wmi_monitoring", wmi}}},
            {"overall_status", overall},
            {"timestamp", timestamp}};
}

// The manager is a reference, so there is no reduced form here; a caller must have one first.
json::Json microphone_selection_status(const SmartAudioManager& manager) {
    log()->info("🎤 [API] Getting comprehensive microphone selection status...");
    const auto current = manager.get_current_device();
    const auto automatic = manager.is_auto_selection_active();
    const auto user_override = manager.get_user_override();
    const auto devices = manager.get_available_devices();
    // `state_info` comes from this one snapshot, while the top-level fields come from the calls
    // above, so the two automatic-selection flags can differ if the mode changed in between.
    const auto info = manager.read_device_state_info();
    log()->info("🎤 [API] ✅ Enhanced status retrieved from SmartAudioManager");
    return {{"available_device_count", devices.size()},
            {"available_devices", devices_to_json(devices)},
            {"current_device", summary_or_null(current)},
            {"enhanced_features", true},
            {"is_automatic_selection", automatic},
            {"source", "SmartAudioManager"},
            {"state_info",
             {{"auto_selection_active", info.auto_selection_active},
              {"current_device_name", text_or_null(info.current_device_name)},
              {"last_updated", seconds_or_null(info.last_updated)}}},
            {"user_override_device_id", text_or_null(user_override)}};
}

json::Json device_change_history(const SmartAudioManager& manager) {
    log()->info("🎤 [API] Getting device change history...");
    const auto info = manager.read_device_state_info();
    const auto current = manager.get_current_device();
    const auto user_override = manager.get_user_override();
    // Stays null without a current device. `selected_at` is the time the whole state was last
    // stamped, which an override or a new device list also moves.
    json::Json current_device = nullptr;
    if (current) {
        current_device = {{"id", current->id},
                          {"name", current->name},
                          {"selected_at", seconds_or_null(info.last_updated)}};
    }
    log()->info("🎤 [API] ✅ Device change history retrieved");
    // The capability flags are fixed, not read from the manager.
    return {{"capabilities", {{"persistent_history", false}, {"session_tracking", true}}},
            {"current_session",
             {{"auto_selection_active", info.auto_selection_active},
              {"current_device", std::move(current_device)},
              {"user_override", text_or_null(user_override)}}},
            {"note", "Full history tracking not implemented in current version"}};
}

json::Json device_change_events(shell::Shell& app, AudioEndpoints& endpoints, Clock& clock) {
    log()->info("🎤 [API] Getting device change events and current status...");
    const auto capabilities = {"automatic_fallback", "priority_based_selection",
                               "real_time_notifications", "wmi_monitoring"};
    const auto manager = app.state().get<SmartAudioManager>();
    if (!manager) {
        log()->warn("🎤 [API] SmartAudioManager not available for device change events");
        json::Json devices = json::Json::array();
        // The devices can still be listed without the manager, so this reduced form carries a real
        // list where enhanced_device_status answers an empty one.
        for (const auto& device : available_microphones(app, endpoints)) {
            devices.push_back(to_generic_json(device));
        }
        // `user_override` is null here rather than left out, but `last_updated` is absent as in
        // the other reduced forms.
        return {{"available_devices", std::move(devices)},
                {"current_device", nullptr},
                {"event_capabilities", flags(capabilities, false)},
                {"selection_mode", "legacy"},
                {"timestamp", whole_seconds_since_epoch(clock.wall_now())},
                {"user_override", nullptr}};
    }
    const auto current = manager->get_current_device();
    const auto devices = manager->get_available_devices();
    const auto automatic = manager->is_auto_selection_active();
    const auto user_override = manager->get_user_override();
    const auto info = manager->read_device_state_info();
    log()->info("🎤 [API] ✅ Device change events status retrieved");
    return {{"available_devices", devices_to_json(devices)},
            {"current_device", summary_or_null(current)},
            {"event_capabilities", flags(capabilities, true)},
            {"last_updated", seconds_or_null(info.last_updated)},
            {"selection_mode", selection_mode(automatic)},
            {"timestamp", whole_seconds_since_epoch(clock.wall_now())},
            {"user_override", text_or_null(user_override)}};
}

}  // namespace velmora::audio
