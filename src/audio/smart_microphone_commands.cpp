// The commands that read and steer the microphone manager directly, stop its monitoring and
// report its health.

#include "audio/device_status_reports.h"
#include "audio/manager_lookup.h"
#include "audio/microphone_commands.h"
#include "common/clock.h"

namespace velmora::audio {
namespace {

using shell::CommandContext;
using shell::CommandResult;
using shell::RunMode;

// Looks the logger up by name on each call instead of keeping a reference at namespace scope, so
// nothing here depends on logging being set up before static initialisation.
auto log() {
    return logging::logger("velmora_lib");
}

// An empty optional becomes JSON null, so a query that finds no device still succeeds;
// current_smart_device and user_override_status both rely on this to tell "none" from a failure.
json::Json record_or_null(const std::optional<PrioritizedMicrophoneDevice>& device) {
    return device ? json::Json(to_record_json(*device)) : json::Json(nullptr);
}

// Starts from an explicit array, so that having no devices answers an empty list. A default-built
// JSON value would be null until the first push_back.
json::Json record_list(const std::vector<PrioritizedMicrophoneDevice>& devices) {
    json::Json list = json::Json::array();
    for (const auto& device : devices) {
        list.push_back(json::Json(to_record_json(device)));
    }
    return list;
}

// Judges readiness by the device count alone: a reachable manager that lists no devices answers
// false, as a successful result and not as an error. With 3 devices it answers true and logs the
// 3.
CommandResult is_initialized(SmartAudioManager& manager) {
    log()->info("🎤 [SmartAudioManager] Checking if smart audio system is initialized...");
    const auto count = manager.get_available_devices().size();
    if (count == 0) {
        log()->warn(
            "🎤 [SmartAudioManager] ⚠️ Smart audio system available but no devices found");
        return json::Json(false);
    }
    log()->info("🎤 [SmartAudioManager] ✅ Smart audio system initialized with {} devices", count);
    return json::Json(true);
}

// Takes one snapshot of the current device and uses it for both the log line and the answer, so
// the two agree even if the manager switches devices in between.
CommandResult current_smart_device(SmartAudioManager& manager) {
    log()->info("🎤 [SmartAudioManager] Getting current smart device...");
    const auto current = manager.get_current_device();
    log()->info("🎤 [SmartAudioManager] Current device: {}",
                current ? "Some(" + debug_quoted(current->name) + ")" : std::string("None"));
    return record_or_null(current);
}

CommandResult smart_available_devices(SmartAudioManager& manager) {
    log()->info("🎤 [SmartAudioManager] Getting available smart devices...");
    const auto devices = manager.get_available_devices();
    log()->info("🎤 [SmartAudioManager] Found {} available devices", devices.size());
    return record_list(devices);
}

// A null answer means that no override is set, which callers must read as a normal state; the
// device record is given only while an override is active.
CommandResult user_override_status(SmartAudioManager& manager) {
    log()->info("🎤 [SmartAudioManager] Getting user override status...");
    const auto device = manager.get_user_override_device();
    if (device) {
        log()->info("🎤 [SmartAudioManager] User override active for device: {}", device->name);
    } else {
        log()->info("🎤 [SmartAudioManager] No user override active");
    }
    return record_or_null(device);
}

// Hands the id to the manager unchecked by this function: whether it is acceptable is decided by
// set_user_override, whose error text becomes the command's error.
CommandResult set_smart_user_override(SmartAudioManager& manager, const std::string& device_id) {
    log()->info("🎤 [SmartAudioManager] Setting user override to device: {}", device_id);
    if (auto set = manager.set_user_override(device_id); !set) {
        log()->error("🎤 [SmartAudioManager] ❌ Failed to set user override: {}", set.error());
        // The error is moved out only after the log line above has read it; swapping the two would
        // log a moved-from string.
        return std::unexpected(std::move(set.error()));
    }
    log()->info("🎤 [SmartAudioManager] ✅ User override set successfully");
    return json::Json("User override set to device: " + device_id);
}

// Inconsistencies are data here, not a failure: the command succeeds and carries the list of
// issues, so a caller has to look at the list and not just at success.
CommandResult validate_consistency(SmartAudioManager& manager) {
    log()->info("🎤 [SmartAudioManager] Validating device state consistency...");
    const auto issues = manager.validate_state_consistency();
    if (issues.empty()) {
        log()->info("🎤 [SmartAudioManager] ✅ Device state is consistent");
    } else {
        log()->warn("🎤 [SmartAudioManager] ⚠️ Found {} state consistency issues",
                    issues.size());
    }
    return json::Json(issues);
}

// Unlike validate_consistency, this reports a problem as a command error and gives a fixed text on
// success, with no list of issues.
CommandResult refresh_and_validate(SmartAudioManager& manager) {
    log()->info("🎤 [SmartAudioManager] Refreshing and validating device state...");
    if (auto refreshed = manager.refresh_and_validate_state(); !refreshed) {
        log()->error("🎤 [SmartAudioManager] ❌ Failed to refresh and validate device state: {}",
                     refreshed.error());
        return std::unexpected(std::move(refreshed.error()));
    }
    log()->info("🎤 [SmartAudioManager] ✅ Device state refreshed and validated successfully");
    return json::Json("Device state refreshed and validated successfully");
}

// The shutdown call's outcome is not inspected, so the answer is the same text whenever the call
// returns, also when the command is repeated.
CommandResult stop_monitoring(SmartAudioManager& manager) {
    log()->info("🎤 [WMI] Stopping WMI device monitoring through SmartAudioManager...");
    manager.shutdown_wmi_monitoring();
    log()->info("🎤 [WMI] ✅ WMI device monitoring stopped successfully");
    return json::Json("WMI device monitoring stopped successfully");
}

// A command whose whole body runs against the manager.
shell::CommandDefinition manager_command(std::string name,
                                         std::function<CommandResult(SmartAudioManager&)> body,
                                         std::string_view tag = "SmartAudioManager") {
    // The empty braces are the argument list: commands built here declare no arguments, and their
    // body sees only the manager, not the call. The closure owns the body, but `tag` is a view, so
    // its characters must live as long as the registered command; the string literals passed in
    // this file do.
    return {std::move(name),
            true,
            {},
            RunMode::Task,
            [body = std::move(body), tag](CommandContext& call) {
                return with_manager(call.app, tag, body);
            }};
}

}  // namespace

// Adds each command under the name callers use, so renaming a string here breaks those callers.
// The clock is kept by reference in the health check command and must therefore outlive the
// registry's use of it.
void register_smart_microphone_commands(shell::CommandRegistry& registry, Clock& clock) {
    registry.add(manager_command("is_smart_audio_system_initialized", is_initialized));
    registry.add(manager_command("get_current_smart_device", current_smart_device));
    registry.add(manager_command("get_smart_available_devices", smart_available_devices));
    registry.add(manager_command("get_smart_user_override_status", user_override_status));
    // Built by hand because manager_command declares no arguments and gives its body no access to
    // the call, while this command needs `deviceId`.
    registry.add({"set_smart_user_override",
                  true,
                  {{"deviceId", json::FieldType::String}},
                  RunMode::Task,
                  [](CommandContext& call) {
                      // Read before the manager is asked for. The inner lambda borrows this local
                      // by reference, so it may only run during this call and must not be stored.
                      const auto device_id = call.args.string("deviceId");
                      return with_manager(call.app, "SmartAudioManager",
                                          [&](SmartAudioManager& manager) {
                                              return set_smart_user_override(manager, device_id);
                                          });
                  }});
    registry.add(manager_command("validate_device_state_consistency", validate_consistency));
    registry.add(manager_command("refresh_and_validate_device_state", refresh_and_validate));
    // The tag replaces the default so that it matches the "[WMI]" prefix of the log lines in
    // stop_monitoring.
    registry.add(manager_command("stop_wmi_device_monitoring", stop_monitoring, "WMI"));
    // The clock is captured by reference and handed on at each call, so every check works with the
    // injected clock and not one read at registration.
    registry.add(manager_command(
        "perform_system_health_check", [&clock](SmartAudioManager& manager) -> CommandResult {
            log()->info("🎤 [SmartAudioManager] Performing comprehensive system health check...");
            auto report = system_health_check(manager, clock);
            log()->info("🎤 [SmartAudioManager] ✅ System health check completed");
            return report;
        }));
    registry.add(manager_command("get_microphone_selection_status",
                                 [](SmartAudioManager& manager) -> CommandResult {
                                     return microphone_selection_status(manager);
                                 }));
    registry.add(manager_command("get_device_change_history",
                                 [](SmartAudioManager& manager) -> CommandResult {
                                     return device_change_history(manager);
                                 }));
}

}  // namespace velmora::audio
