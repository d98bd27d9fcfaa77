// The commands that choose a microphone by id and that refresh the device list or announce the
// selection to every window.

#include <fmt/format.h>

#include "audio/device_status_reports.h"
#include "audio/manager_lookup.h"
#include "audio/microphone_commands.h"
#include "audio/system_time_json.h"
#include "common/clock.h"

namespace velmora::audio {
namespace {

using shell::CommandContext;
using shell::CommandResult;
using shell::RunMode;

auto log() {
    return logging::logger("velmora_lib");
}

// Unicode white space as a code point.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// True when the text holds nothing but white space (the text is UTF-8 from the page).
bool is_blank(std::string_view text) {
    // Decodes one code point per round and stops at the first that is not white space. An empty
    // text never enters the loop and counts as blank.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many bytes the character takes: below 0x80 one, below 0xE0 two,
        // below 0xF0 three, otherwise four.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // A sequence cut off by the end of the text is not white space; leaving here also keeps
        // the inner loop from reading past the end.
        if (i + length > text.size()) {
            return false;
        }
        // The mask keeps the payload bits of the lead byte, and each following byte adds six more.
        // For the ideographic space E3 80 80 the length is 3, the mask 0x3F >> 2 = 0x0F leaves 3,
        // and two shifts by six give 0x3000, which is_white_space accepts.
        char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length; ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (!is_white_space(c)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::uint64_t now_seconds(Clock& clock) {
    return whole_seconds_since_epoch(clock.wall_now());
}

// Gives null instead of leaving the key out, so a payload has the same keys with and without a
// current device.
json::Json name_or_null(const std::optional<PrioritizedMicrophoneDevice>& device) {
    return device ? json::Json(device->name) : json::Json(nullptr);
}

// For events whose loss must not change the command's answer: a failed send is logged and then
// dropped. The failure line is a prefix that the error text is appended to, so it has to end with
// its own separator.
void emit_logged(shell::Shell& app, std::string_view event, const json::Json& payload,
                 std::string_view failure_line, bool warn = false) {
    if (auto sent = app.emit(event, payload); !sent) {
        if (warn) {
            log()->warn("{}{}", failure_line, sent.error());
        } else {
            log()->error("{}{}", failure_line, sent.error());
        }
    }
}

// Answers the current device, or null when there is none. Before answering it checks the device
// against the stored list, so this query can clear an override and save files as a side effect.
CommandResult current_microphone_selection(SmartAudioManager& manager) {
    log()->info("🎤 [API] Getting current microphone selection...");
    auto current = manager.get_current_device();
    if (!current) {
        log()->info("🎤 [API] No current device selected in SmartAudioManager");
        return json::Json(nullptr);
    }
    log()->info("🎤 [API] ✅ Current device from SmartAudioManager: {}", current->name);
    const auto devices = manager.get_available_devices();
    const bool listed = std::any_of(devices.begin(), devices.end(),
                                    [&](const auto& d) { return d.id == current->id; });
    if (!listed) {
        log()->warn("🎤 [API] Current device is no longer available, triggering cleanup");
        // A failed cleanup is only logged; the query still answers with whatever the manager holds
        // afterwards.
        if (auto cleaned = manager.validate_user_override(); !cleaned) {
            log()->error("🎤 [API] Failed to cleanup invalid device selection: {}", cleaned.error());
        }
        // The cleanup may have selected another device, so the copy taken at the start is out of
        // date.
        current = manager.get_current_device();
    }
    if (!current) {
        return json::Json(nullptr);
    }
    // Rebuilding the device as a plain MicrophoneDevice leaves category and priority out of the
    // answer.
    return json::Json(
        to_record_json(MicrophoneDevice{current->id, current->name, current->is_default}));
}

// The summary inside this command's own "device-change": no category.
json::Json selection_summary(const PrioritizedMicrophoneDevice& device) {
    return {{"id", device.id},
            {"is_default", device.is_default},
            {"name", device.name},
            {"priority", device.priority}};
}

// A blank id or exactly "auto" clears the override, and anything else is passed on unchanged as a
// device id: "Auto" or " auto " is looked up as an id and fails if no such device is listed.
// Errors from the manager end the command before its own event goes out.
CommandResult set_microphone_selection(shell::Shell& app, SmartAudioManager& manager,
                                       const std::string& device_id) {
    log()->info("🎤 [API] Setting microphone selection to: {}", device_id);
    const bool blank = is_blank(device_id);
    if (blank) {
        log()->warn("🎤 [API] Empty device ID provided, treating as automatic selection");
    }
    log()->info("🎤 [API] Using SmartAudioManager for device selection");
    const bool automatic = blank || device_id == "auto";
    if (automatic) {
        if (auto cleared = manager.clear_user_override(); !cleared) {
            log()->error("🎤 [API] ❌ Failed to resume automatic selection: {}", cleared.error());
            return std::unexpected("Failed to resume automatic selection: " + cleared.error());
        }
        log()->info("🎤 [API] ✅ Resumed automatic device selection");
    } else {
        if (auto set = manager.set_user_override(device_id); !set) {
            log()->error("🎤 [API] ❌ Failed to set user override: {}", set.error());
            return std::unexpected("Failed to set device selection: " + set.error());
        }
        log()->info("🎤 [API] ✅ User override set to device: {}", device_id);
    }
    // Read after the change, because the manager makes the choice in automatic mode. With an empty
    // list it chooses nothing, so there may be no current device; the reply then names none and no
    // event is sent from here.
    const auto current = manager.get_current_device();
    if (!current) {
        return json::Json(automatic ? std::string("Automatic device selection resumed")
                                    : "Device selection set to: " + device_id);
    }
    if (automatic) {
        log()->info("🎤 [API] Automatic selection chose: {}", current->name);
    }
    // When the manager holds a shell it has usually sent its own "device-change" already, with the
    // bare device as payload. This second one under the same name has another shape, with "type"
    // and "message", so listeners must cope with both.
    const json::Json payload = {
        {"current_device", selection_summary(*current)},
        {"message",
         automatic ? "Resumed automatic device selection" : "Manual device selection applied"},
        {"type", automatic ? "automatic_selection_resumed" : "manual_selection"}};
    emit_logged(app, "device-change", payload, "🎤 [API] Failed to emit device change event: ");
    // A manual choice names the device and the id it was asked for: the name Desk Mic with the id
    // usb-1 gives "Device selection set to: Desk Mic (usb-1)".
    return json::Json(
        automatic ? "Automatic selection resumed - selected: " + current->name
                  : fmt::format("Device selection set to: {} ({})", current->name, device_id));
}

// Only a failed refresh fails the command. Once the device state is up to date, a lost
// "device-refresh" event is logged and the reply still reports success.
CommandResult trigger_device_refresh(shell::Shell& app, SmartAudioManager& manager, Clock& clock) {
    log()->info("🎤 [API] Triggering device refresh and state validation...");
    if (auto refreshed = manager.refresh_and_validate_state(); !refreshed) {
        log()->error("🎤 [API] ❌ Failed to refresh device state: {}", refreshed.error());
        return std::unexpected("Device refresh failed: " + refreshed.error());
    }
    log()->info("🎤 [API] ✅ Device state refreshed successfully");
    // Must follow the refresh, so that the status sent to the windows describes the new state.
    auto status = enhanced_device_status(app);
    const json::Json payload = {{"status", std::move(status)},
                                {"timestamp", now_seconds(clock)},
                                {"type", "refresh_complete"}};
    emit_logged(app, "device-refresh", payload, "🎤 [API] Failed to emit device-refresh event: ");
    return json::Json("Device refresh completed successfully");
}

// Announces the state as the manager holds it, without listing the devices again; force_refresh is
// the variant that refreshes first.
CommandResult emit_notification(shell::Shell& app, SmartAudioManager& manager, Clock& clock) {
    log()->info("🎤 [API] Manually emitting device change notification...");
    log()->info("🎤 [API] Using SmartAudioManager for device change notification");
    // These values are read once, ahead of both events, so the two payloads name the same current
    // device and the same number of devices.
    const auto current = manager.get_current_device();
    const auto devices = manager.get_available_devices();
    const auto automatic = manager.is_auto_selection_active();
    const auto user_override = manager.get_user_override();
    const json::Json change = {{"auto_selection_active", automatic},
                               {"available_devices", devices_to_json(devices)},
                               {"current_device", summary_or_null(current)},
                               {"source", "manual_smart_trigger"},
                               {"timestamp", now_seconds(clock)},
                               {"type", "smart_device_notification"},
                               {"user_override", text_or_null(user_override)}};
    // This event is what the caller asked for, so its failure is returned as the command's error
    // and the second event is not sent.
    if (auto sent = app.emit("device-change", change); !sent) {
        log()->error("🎤 [API] ❌ Failed to emit smart device-change event: {}", sent.error());
        return std::unexpected("Failed to emit smart device change notification: " + sent.error());
    }
    log()->info("🎤 [API] ✅ Smart device change notification emitted successfully");
    const json::Json notification = {{"current_device_name", name_or_null(current)},
                                     {"device_count", devices.size()},
                                     {"message", "Smart device status manually refreshed"},
                                     {"timestamp", now_seconds(clock)},
                                     {"type", "manual_refresh"}};
    // Secondary to the event above: its loss is a warning and leaves the reply unchanged.
    emit_logged(app, "smart-device-notification", notification,
                "🎤 [API] ⚠️ Failed to emit smart-device-notification event: ", true);
    return json::Json("Smart device change notification emitted successfully");
}

// Refreshes, then sends three events. A failed refresh returns before any of them; a failed send
// does not hold back the ones after it.
CommandResult force_refresh(shell::Shell& app, SmartAudioManager& manager, Clock& clock) {
    log()->info("🎤 [API] Forcing device refresh and emitting notifications...");
    if (auto refreshed = manager.refresh_and_validate_state(); !refreshed) {
        log()->error("🎤 [API] ❌ Failed to refresh device state: {}", refreshed.error());
        return std::unexpected("Device refresh failed: " + refreshed.error());
    }
    log()->info("🎤 [API] ✅ Device state refreshed successfully");
    // Read after the refresh, which may have replaced the current device or cleared the override.
    const auto current = manager.get_current_device();
    const auto devices = manager.get_available_devices();
    const auto automatic = manager.is_auto_selection_active();
    const auto user_override = manager.get_user_override();
    const json::Json forced = {{"available_devices", devices_to_json(devices)},
                               {"current_device", summary_or_null(current)},
                               {"device_count", devices.size()},
                               {"selection_mode", automatic ? "automatic" : "manual"},
                               {"source", "forced_refresh"},
                               {"timestamp", now_seconds(clock)},
                               {"type", "forced_refresh"},
                               {"user_override", text_or_null(user_override)}};
    // The same payload goes out under two names, so a listener to either event gets the full list
    // and selection.
    emit_logged(app, "device-change", forced, "🎤 [API] Failed to emit device-change event: ");
    emit_logged(app, "device-refresh", forced, "🎤 [API] Failed to emit device-refresh event: ");
    const json::Json done = {{"current_device_name", name_or_null(current)},
                             {"device_count", devices.size()},
                             {"message", "Device refresh completed successfully"},
                             {"timestamp", now_seconds(clock)},
                             {"type", "forced_refresh_complete"}};
    emit_logged(app, "smart-device-notification", done,
                "🎤 [API] ⚠️ Failed to emit smart-device-notification event: ", true);
    // The reply depends on whether a device is selected: with Desk Mic current among 3 devices it
    // reads "Device refresh completed - current device: Desk Mic (3 total devices)".
    if (current) {
        return json::Json(
            fmt::format("Device refresh completed - current device: {} ({} total "
                        "devices)",
                        current->name, devices.size()));
    }
    return json::Json(fmt::format("Device refresh completed - no current device ({} total devices)",
                                  devices.size()));
}

// A command whose body needs the call's shell and the manager.
shell::CommandDefinition app_command(
    std::string name, std::function<CommandResult(shell::Shell&, SmartAudioManager&)> body) {
    // The body is moved into the handler, since the definition is used long after this function
    // returns. The inner lambda can capture by reference because with_manager delivers its result
    // before the handler ends. Commands built here declare no arguments.
    return {
        std::move(name), true, {}, RunMode::Task, [body = std::move(body)](CommandContext& call) {
            return with_manager(call.app, "API", [&](SmartAudioManager& manager) {
                return body(call.app, manager);
            });
        }};
}

}  // namespace

// Capturing the reference parameter by reference binds the handlers to the caller's Clock itself,
// not to this function's parameter, so they stay usable after the return for as long as that Clock
// lives.
void register_microphone_selection_commands(shell::CommandRegistry& registry, Clock& clock) {
    registry.add(app_command("get_current_microphone_selection",
                             [](shell::Shell&, SmartAudioManager& manager) {
                                 return current_microphone_selection(manager);
                             }));
    // Written out instead of using app_command, because it has to declare "deviceId" and read it
    // from the call.
    registry.add({"set_microphone_selection",
                  true,
                  {{"deviceId", json::FieldType::String}},
                  RunMode::Task,
                  [](CommandContext& call) {
                      const auto device_id = call.args.string("deviceId");
                      return with_manager(call.app, "API", [&](SmartAudioManager& manager) {
                          return set_microphone_selection(call.app, manager, device_id);
                      });
                  }});
    registry.add(app_command("trigger_device_refresh",
                             [&clock](shell::Shell& app, SmartAudioManager& manager) {
                                 return trigger_device_refresh(app, manager, clock);
                             }));
    registry.add(app_command("emit_device_change_notification",
                             [&clock](shell::Shell& app, SmartAudioManager& manager) {
                                 return emit_notification(app, manager, clock);
                             }));
    registry.add(app_command("force_device_refresh_and_notify",
                             [&clock](shell::Shell& app, SmartAudioManager& manager) {
                                 return force_refresh(app, manager, clock);
                             }));
}

}  // namespace velmora::audio
