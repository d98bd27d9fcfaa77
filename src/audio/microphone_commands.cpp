/*
 * Binds the shell's microphone command names to code and holds the bodies of four of them. Those
 * bodies run inside with_manager, which hands them the shell's SmartAudioManager, and they turn
 * its answer into JSON or pass its error text on. The other handlers are short lambdas that give
 * the call's shell, and where needed the captured endpoints and clock, to report functions.
 * Registration ends with two further groups of commands, which take the clock by reference, so a
 * null clock has to be replaced first.
 */
#include "audio/microphone_commands.h"

#include "audio/available_microphones.h"
#include "audio/device_state_manager.h"
#include "audio/device_status_reports.h"
#include "audio/manager_lookup.h"
#include "audio/smart_audio_manager.h"
#include "common/clock.h"
#include "common/logging.h"
#include "shell/shell.h"

namespace velmora::audio {
namespace {

using shell::CommandContext;
using shell::CommandResult;
using shell::RunMode;

auto log() {
    return logging::logger("velmora_lib");
}

// An error reply does not mean that the override is still in force: the manager drops it from
// memory before it writes the files, so a failed write is reported with the override already gone.
CommandResult clear_smart_user_override(shell::Shell& app) {
    log()->info("🎤 [SmartAudioManager] Clearing user override...");
    return with_manager(app, "SmartAudioManager", [](SmartAudioManager& manager) -> CommandResult {
        if (auto cleared = manager.clear_user_override(); !cleared) {
            log()->error("🎤 [SmartAudioManager] ❌ Failed to clear user override: {}",
                         cleared.error());
            // The text is moved out only after the log call above has read it; swapping the two
            // would log an empty or unspecified string.
            return std::unexpected(std::move(cleared.error()));
        }
        log()->info("🎤 [SmartAudioManager] ✅ User override cleared successfully");
        return json::Json("User override cleared, resumed automatic selection");
    });
}

CommandResult is_smart_auto_selection_active(shell::Shell& app) {
    log()->info("🎤 [SmartAudioManager] Checking if auto selection is active...");
    return with_manager(app, "SmartAudioManager", [](SmartAudioManager& manager) -> CommandResult {
        const bool active = manager.is_auto_selection_active();
        log()->info("🎤 [SmartAudioManager] Auto selection active: {}", active);
        return json::Json(active);
    });
}

CommandResult get_device_state_info(shell::Shell& app) {
    log()->info("🎤 [SmartAudioManager] Getting comprehensive device state info...");
    return with_manager(app, "SmartAudioManager", [](SmartAudioManager& manager) -> CommandResult {
        // One snapshot feeds both the logged count and the JSON, so the two agree even when the
        // device list changes in between.
        const auto info = manager.read_device_state_info();
        log()->info("🎤 [SmartAudioManager] Device state info retrieved: {} available devices",
                    info.available_device_count);
        // Building the record can itself fail; that error becomes the command's error instead of a
        // partial record.
        auto record = device_state_info_json(info);
        if (!record) {
            return std::unexpected(std::move(record.error()));
        }
        return json::Json(*record);
    });
}

// Confirms only that the manager exists: whether its monitor still polls plays no part.
CommandResult start_wmi_device_monitoring(shell::Shell& app) {
    log()->info("🎤 [WMI] Starting WMI device monitoring through SmartAudioManager...");
    return with_manager(app, "WMI", [](SmartAudioManager&) -> CommandResult {
        log()->info("🎤 [WMI] ✅ WMI device monitoring is already active through SmartAudioManager");
        return json::Json("WMI device monitoring is active through SmartAudioManager");
    });
}

}  // namespace

void register_microphone_commands(shell::CommandRegistry& registry, MicrophoneServices services) {
    // The services were passed by value, so filling in the default changes this copy and not the
    // caller's struct.
    if (services.clock == nullptr) {
        services.clock = &real_clock();
    }
    // The handlers outlive this call, so they capture these locals by value: the shared pointer
    // keeps the endpoints alive with the registry, while the clock is a plain pointer that owns
    // nothing. The endpoints have no default and are dereferenced by the handlers, so the caller
    // must supply them.
    const auto endpoints = services.endpoints;
    Clock* clock = services.clock;

    // The empty braces are the argument list: the commands registered in this function take none.
    registry.add({"clear_smart_user_override", true, {}, RunMode::Task, [](CommandContext& call) {
                      return clear_smart_user_override(call.app);
                  }});
    registry.add(
        {"is_smart_auto_selection_active", true, {}, RunMode::Task, [](CommandContext& call) {
             return is_smart_auto_selection_active(call.app);
         }});
    registry.add({"get_device_state_info", true, {}, RunMode::Task, [](CommandContext& call) {
                      return get_device_state_info(call.app);
                  }});
    registry.add({"start_wmi_device_monitoring", true, {}, RunMode::Task, [](CommandContext& call) {
                      return start_wmi_device_monitoring(call.app);
                  }});
    registry.add({"get_device_change_events",
                  true,
                  {},
                  RunMode::Task,
                  [endpoints, clock](CommandContext& call) {
                      return CommandResult(device_change_events(call.app, *endpoints, *clock));
                  }});
    registry.add(
        {"get_available_microphones", true, {}, RunMode::Task, [endpoints](CommandContext& call) {
             // Starting from an explicit array makes an empty device list answer as [] and not as
             // null.
             json::Json list = json::Json::array();
             for (const auto& device : available_microphones(call.app, *endpoints)) {
                 // The conversion sorts the keys, so a record built as id, name, is_default is
                 // sent as id, is_default, name.
                 list.push_back(json::Json(to_record_json(device)));
             }
             return CommandResult(std::move(list));
         }});
    registry.add({"get_enhanced_device_status", true, {}, RunMode::Task, [](CommandContext& call) {
                      return CommandResult(enhanced_device_status(call.app));
                  }});
    registry.add({"get_current_device_selection_status",
                  true,
                  {},
                  RunMode::Task,
                  [endpoints, clock](CommandContext& call) {
                      return CommandResult(
                          current_device_selection_status(call.app, *endpoints, *clock));
                  }});
    register_smart_microphone_commands(registry, *clock);
    register_microphone_selection_commands(registry, *clock);
}

}  // namespace velmora::audio
