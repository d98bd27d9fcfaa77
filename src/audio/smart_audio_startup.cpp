// Putting the microphone manager into service: the first device list, the monitor and its
// processing loop, and the user's stored choice.

#include <fmt/format.h>

#include <algorithm>

#include "audio/microphone_choice_files.h"
#include "audio/smart_audio_manager.h"
#include "common/logging.h"
#include "shell/shell.h"

namespace velmora::audio {
namespace {

// Start-up runs in one direction: list and rank the devices, make the first one current, hand that
// list to the monitor and start the loop, then apply the choice stored on disk. The order matters
// because the monitor reports differences against the list already stored, and a stored id can
// only be matched once a list exists. A failed listing or restore ends start-up with its error
// text, while a failed registration is only logged. From the moment the loop runs, it shares the
// device state with the restore steps, so each step reads that state under its lock.
auto log() {
    return logging::logger("velmora_lib::smart_audio_manager");
}

}  // namespace

// The handle is stored before anything else because events and file writes are skipped, and count
// as done, until one exists. An error does not undo earlier steps: if the restore fails, the
// current device and a running loop stay in place.
std::expected<void, std::string> SmartAudioManager::initialize_smart_audio_system(
    shell::Shell& app) {
    log()->info("🎤 [SmartAudioManager] Initializing smart audio system...");
    store_app_handle(app);
    if (auto devices = initialize_devices(); !devices) {
        return devices;
    }
    if (auto registered = register_wmi_events(); registered) {
        log()->info("🎤 [SmartAudioManager] ✅ WMI event monitoring registered successfully");
    } else {
        log()->error("🎤 [SmartAudioManager] ❌ Failed to register WMI events: {}",
                     registered.error());
        log()->warn(
            "🎤 [SmartAudioManager] ⚠️ Implementing graceful degradation - continuing "
            "without "
            "real-time monitoring");
        log()->info(
            "🎤 [SmartAudioManager] ✅ System initialized in fallback mode (no automatic "
            "switching)");
    }
    if (auto restored = restore_user_override(); !restored) {
        return restored;
    }
    log()->info("🎤 [SmartAudioManager] ✅ Smart audio system initialized successfully");
    return {};
}

// Announces the top-ranked device through set_current_device, so a failed emit is returned here
// just like an abandoned enumeration.
std::expected<void, std::string> SmartAudioManager::initialize_devices() {
    log()->info("🎤 [SmartAudioManager] Enumerating devices on startup...");
    auto listing = enumerate_listing();
    if (!listing) {
        return std::unexpected(std::move(listing.error()));
    }
    const auto ranked = store_ranked(std::move(*listing));
    log()->info("🎤 [SmartAudioManager] Found {} prioritized devices", ranked.size());
    for (const auto& device : ranked) {
        log()->debug("  - {} (Priority: {}, Type: {})", device.name, device.priority,
                     device_type_name(device.device_type));
    }
    // An empty list is a success that leaves the current device alone; front() on an empty vector
    // would be undefined behaviour.
    if (ranked.empty()) {
        return {};
    }
    log()->info("🎤 [SmartAudioManager] Selected initial device: '{}'", ranked.front().name);
    return set_current_device(ranked.front());
}

std::expected<void, std::string> SmartAudioManager::register_wmi_events() {
    log()->info("🎤 [SmartAudioManager] Registering WMI event monitoring...");
    {
        // The lock covers only this check. It is released before registration and before
        // start_event_processing, whose start the same non-recursive mutex serialises.
        std::lock_guard guard(processing_lock_);
        if (shut_down_) {
            return std::unexpected(std::string("Device monitoring was shut down"));
        }
    }
    // Reported against the devices listed so far, so one that came or went (or a server that
    // answers only now) since that listing still reaches the manager.
    auto receiver = monitor_->register_monitoring(known_devices());
    if (!receiver) {
        return std::unexpected(std::move(receiver.error()));
    }
    log()->info("🎤 [SmartAudioManager] ✅ WMI events registered successfully");
    // The receiving end must be stored before the loop starts, since the loop gets it from there.
    store_event_receiver(std::move(*receiver));
    start_event_processing();
    return {};
}

// Tries device_settings.json first and settings.json second. Without a data folder there is
// nothing to restore, which counts as success.
std::expected<void, std::string> SmartAudioManager::restore_user_override() {
    const auto folder = data_folder();
    if (!folder) {
        return {};
    }
    // A listing of stand-ins says nothing about the user's device: its choice stays stored.
    const bool stand_ins = read_state([](const DeviceStateManager& state) {
        const auto& devices = state.available_devices();
        // all_of is true for an empty list too, so having no devices at all also keeps the stored
        // choice instead of clearing it.
        return std::all_of(devices.begin(), devices.end(),
                           [](const auto& d) { return is_stand_in_id(d.id); });
    });

    bool restored = false;
    const auto enhanced = read_device_settings_choice(*folder);
    // An unreadable or unparsable file only logs a warning; what follows depends solely on whether
    // an id was obtained.
    switch (enhanced.state) {
        case StoredChoice::State::ReadFailed:
            log()->warn(
                "🎤 [SmartAudioManager] ⚠️ Failed to read enhanced device settings: {}",
                enhanced.error);
            break;
        case StoredChoice::State::ParseFailed:
            log()->warn(
                "🎤 [SmartAudioManager] ⚠️ Failed to parse enhanced device settings: {}",
                enhanced.error);
            break;
        default:
            break;
    }
    if (enhanced.selected_microphone) {
        auto applied = restore_from(enhanced.selected_microphone, true, stand_ins);
        if (!applied) {
            return std::unexpected(std::move(applied.error()));
        }
        restored = *applied;
    }
    // Also reached when the first file held an id that was not applied. With an unlisted "A" there
    // and a listed "B" here, "A" is cleared from the first file and "B" becomes the override.
    if (!restored) {
        const auto legacy = read_settings_choice(*folder);
        switch (legacy.state) {
            case StoredChoice::State::ReadFailed:
                log()->warn("🎤 [SmartAudioManager] ⚠️ Failed to read legacy settings: {}",
                            legacy.error);
                break;
            case StoredChoice::State::ParseFailed:
                log()->warn("🎤 [SmartAudioManager] ⚠️ Failed to parse legacy settings: {}",
                            legacy.error);
                break;
            default:
                break;
        }
        if (legacy.selected_microphone) {
            auto applied = restore_from(legacy.selected_microphone, false, stand_ins);
            if (!applied) {
                return std::unexpected(std::move(applied.error()));
            }
        }
    }
    // Inconsistencies are logged and do not fail start-up.
    if (const auto issues = validate_state_consistency(); !issues.empty()) {
        log()->warn(
            "🎤 [SmartAudioManager] ⚠️ State consistency issues after restoration: {}",
            issue_list_text(issues));
    }
    return {};
}

// The id must hold a value, as both callers check. False covers a kept choice as well as a cleared
// one, and lets the caller go on to the second file.
std::expected<bool, std::string> SmartAudioManager::restore_from(
    const std::optional<std::string>& id, bool enhanced, bool stand_ins) {
    const char* source = enhanced ? "enhanced" : "legacy";
    log()->info("🎤 [SmartAudioManager] Restoring user override from {} settings: {}", source, *id);
    const bool listed =
        read_state([&](const DeviceStateManager& state) { return state.find_device(*id); });
    if (listed) {
        // The lookup's lock is already released, so a device delisted since then comes back as an
        // error here.
        if (auto set = set_user_override(*id); !set) {
            return std::unexpected(std::move(set.error()));
        }
        if (!enhanced) {
            if (auto saved = save_device_state(); !saved) {
                return std::unexpected(std::move(saved.error()));
            }
        }
        return true;
    }
    if (stand_ins) {
        // The first id kept wins: with "A" in device_settings.json and "B" in settings.json, "A"
        // is kept and "B" is passed over.
        if (!kept_choice()) {
            log()->warn(
                "🎤 [SmartAudioManager] ⚠️ Only fallback devices are listed, keeping the "
                "stored "
                "choice {} until its device appears",
                *id);
            set_kept_choice(*id);
        }
        return false;
    }
    if (enhanced) {
        log()->info(
            "🎤 [SmartAudioManager] Enhanced settings device no longer available, clearing "
            "override");
        // Saving is what clears the choice: with no override set and none kept, the stale id is
        // overwritten by no selection. Only the file the id came from is rewritten, so the choice
        // in settings.json is still there to be read next.
        if (auto saved = save_device_state(); !saved) {
            return std::unexpected(std::move(saved.error()));
        }
    } else {
        log()->info(
            "🎤 [SmartAudioManager] Legacy settings device no longer available, clearing "
            "override");
        if (auto persisted = persist_user_override(); !persisted) {
            return std::unexpected(std::move(persisted.error()));
        }
    }
    return false;
}

}  // namespace velmora::audio
