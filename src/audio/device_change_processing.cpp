// The microphone manager's side of the device monitor: one loop on a thread of its own turns
// each reported change into a new selection, counts changes that fail in a row, and after five
// re-synchronises and registers the monitor again; when that cannot be done it announces that
// automatic switching has ended.

#include <fmt/format.h>

#include "audio/smart_audio_manager.h"
#include "audio/system_time_json.h"
#include "common/clock.h"
#include "common/logging.h"
#include "shell/shell.h"

namespace velmora::audio {
namespace {

using namespace std::chrono_literals;

// Compared with <=, so failures one to four only pause and the fifth in a row starts the fallback.
constexpr std::uint32_t kFailuresBeforeFallback = 4;
// Wait after a failed change before the next event is read; the failed event itself is not tried
// again.
constexpr std::chrono::milliseconds kFailurePause = 2s;
// How often the loop looks for a new receiver while it has none, so a newly stored one may wait up
// to about a second.
constexpr std::chrono::milliseconds kSlotPoll = 1s;
// The three recovery times add up: with 5 s to unregister, 2 s of pause and 10 s to register, one
// recovery can hold the loop for about 17 s.
constexpr std::chrono::milliseconds kUnregisterLimit = 5s;
constexpr std::chrono::milliseconds kRecoveryPause = 2s;
constexpr std::chrono::milliseconds kRegisterLimit = 10s;
constexpr std::chrono::milliseconds kShutdownPause = 100ms;

auto log() {
    return logging::logger("velmora_lib::smart_audio_manager");
}

using Registration = std::expected<Receiver<DeviceChangeEvent>, std::string>;

}  // namespace

void SmartAudioManager::start_event_processing() {
    std::lock_guard guard(processing_lock_);
    // The one loop survives every recovery, so a running loop is never joined by another.
    if (shut_down_ || processing_.joinable()) {
        // The flag is read under the lock that shutdown sets it under, so a start that comes after
        // shutdown can't bring the loop back. A thread whose function has returned is still
        // joinable and also blocks a second start.
        return;
    }
    processing_ = std::jthread([this](std::stop_token stop) { process_wmi_events(stop); });
}

void SmartAudioManager::release_event_receiver() {
    std::lock_guard guard(receiver_lock_);
    receiver_held_ = false;
}

void SmartAudioManager::process_wmi_events(std::stop_token stop) {
    // The outer loop waits for a receiver in the slot and the inner one reads events from it until
    // the channel ends, a stop is requested or five failures have piled up. The failure count
    // lives outside both loops, so it carries over from one receiver to the next.
    log()->info("🎤 [SmartAudioManager] Starting WMI event processing task...");
    std::uint32_t consecutive_failures = 0;
    while (!stop.stop_requested()) {
        std::optional<Receiver<DeviceChangeEvent>> receiver;
        {
            std::lock_guard guard(receiver_lock_);
            // Emptying the slot and setting the held flag happen under one lock, so code that
            // takes the same lock doesn't see the receiver gone from the slot while the flag is
            // still down.
            receiver = std::exchange(receiver_, std::nullopt);
            receiver_held_ = receiver.has_value();
        }
        if (!receiver) {
            if (!clock_->sleep_for(kSlotPoll, stop)) {
                break;
            }
            continue;
        }
        bool recovery_needed = false;
        // Events are handled one at a time on this thread, so a slow change delays those queued
        // behind it. An empty result leaves the inner loop with recovery_needed still false.
        while (auto event = receiver->recv(stop)) {
            auto handled = handle_device_change(*event);
            if (handled) {
                // One handled change wipes the count: four failures, a success and four more
                // failures never reach the fallback.
                consecutive_failures = 0;
                continue;
            }
            log()->error("🎤 [SmartAudioManager] ❌ Failed to handle device change: {}",
                         handled.error());
            ++consecutive_failures;
            if (consecutive_failures <= kFailuresBeforeFallback) {
                // This break leaves only the inner loop; the stop check after it ends the outer
                // one.
                if (!clock_->sleep_for(kFailurePause, stop)) {
                    break;
                }
                continue;
            }
            log()->error(
                "🎤 [SmartAudioManager] ❌ Too many consecutive failures ({}), implementing "
                "fallback",
                consecutive_failures);
            // The count is cleared only when the fallback works. If it fails, the count stays at
            // five, so the next failed change makes it six and goes straight to the fallback
            // again, without the pauses. Recovery of the monitor follows in both cases.
            if (auto fallback = handle_wmi_failure_fallback(); fallback) {
                log()->info("🎤 [SmartAudioManager] ✅ Fallback recovery successful");
                consecutive_failures = 0;
            } else {
                log()->error("🎤 [SmartAudioManager] ❌ Fallback recovery failed: {}",
                             fallback.error());
            }
            recovery_needed = true;
            break;
        }
        if (stop.stop_requested()) {
            break;
        }
        if (recovery_needed) {
            log()->warn(
                "🎤 [SmartAudioManager] ⚠️ Attempting to re-register WMI monitoring after "
                "failure");
            // Events still queued in the old channel are lost with it.
            receiver.reset();
            // The old receiver and the held flag are given up before recovery, which puts its new
            // receiver into the slot. The next pass of the outer loop picks it up there, or keeps
            // polling if recovery stored none.
            release_event_receiver();
            attempt_wmi_recovery(stop);
            continue;
        }
        // The channel ended without repeated failures, so nothing is registered again here; the
        // loop goes back to waiting for a receiver to be put in the slot.
        receiver.reset();
        release_event_receiver();
    }
    // Reached from the breaks above, some of which leave while a receiver is held, so the flag is
    // lowered once more on the way out.
    release_event_receiver();
}

std::expected<void, std::string> SmartAudioManager::handle_device_change(
    const DeviceChangeEvent& event) {
    // Updates the manager's state for the kind of change and then announces it. The result starts
    // out as success and is replaced when a step fails, and a failed step skips the announcement.
    log()->info("🎤 [SmartAudioManager] Handling device change: {}", debug_form(event));
    std::expected<void, std::string> handled;
    switch (event.event_type) {
        case DeviceChangeType::Added:
            handled = handle_device_added(event);
            break;
        case DeviceChangeType::Removed:
            handled = handle_device_removed(event);
            break;
        case DeviceChangeType::DefaultChanged:
            log()->info("🎤 [SmartAudioManager] Default device changed");
            // Only the error of the refresh is passed on. Unlike the other two cases, no device is
            // selected here.
            if (auto refreshed = refresh_devices(); !refreshed) {
                handled = std::unexpected(std::move(refreshed.error()));
            }
            break;
    }
    if (!handled) {
        return handled;
    }
    // A failed announcement is returned like a failed change, so it counts towards the five in a
    // row even though the state was already updated.
    return emit_device_change();
}

// A choice start-up kept while only stand-ins were listed becomes the override once its device
// is listed, unless the user has chosen since.
std::expected<void, std::string> SmartAudioManager::restore_kept_choice() {
    const auto kept = kept_choice();
    if (!kept) {
        return {};
    }
    // Both conditions are read in one call: no override is set and the kept device is listed. The
    // override is then set after that read has ended, not from inside it.
    const bool ready = read_state([&](const DeviceStateManager& state) {
        return !state.user_override() && state.find_device(*kept);
    });
    if (!ready) {
        return {};
    }
    log()->info("🎤 [SmartAudioManager] Restoring user override kept from start-up: {}", *kept);
    return set_user_override(*kept);
}

std::expected<void, std::string> SmartAudioManager::handle_device_added(
    const DeviceChangeEvent& event) {
    log()->info("🎤 [SmartAudioManager] Device added: {}", event.device_id);
    // The refreshed list decides everything that follows, so a failed refresh ends the handling
    // before any choice is touched.
    auto ranked = refresh_devices();
    if (!ranked) {
        return std::unexpected(std::move(ranked.error()));
    }
    // The kept choice is restored before the switch is weighed, so the decision below reads the
    // state the restore has left.
    if (auto restored = restore_kept_choice(); !restored) {
        return restored;
    }
    // Switches only while automatic selection is active, and then if there is no current device or
    // the added one has a strictly higher priority. With a current priority of 50, an added device
    // at 50 changes nothing and one at 60 causes a switch. An added device missing from the
    // refreshed list doesn't count.
    const bool switch_device = read_state([&](const DeviceStateManager& state) {
        if (!state.auto_selection_active()) {
            return false;
        }
        const auto& current = state.current_device();
        if (!current) {
            return true;
        }
        for (const auto& device : *ranked) {
            if (device.id == event.device_id) {
                return device.priority > current->priority;
            }
        }
        return false;
    });
    if (!switch_device || ranked->empty()) {
        return {};
    }
    log()->info("🎤 [SmartAudioManager] Switching to newly added device: '{}'",
                ranked->front().name);
    // The front of the ranking is selected, which need not be the added device: the event decides
    // whether to switch, the ranking decides to what.
    return set_current_device(ranked->front());
}

std::expected<void, std::string> SmartAudioManager::handle_device_removed(
    const DeviceChangeEvent& event) {
    log()->info("🎤 [SmartAudioManager] Device removed: {}", event.device_id);
    auto ranked = refresh_devices();
    if (!ranked) {
        return std::unexpected(std::move(ranked.error()));
    }
    // The override is checked against the refreshed state before the current device is looked at;
    // only an error matters here.
    if (auto validated = validate_user_override(); !validated) {
        return std::unexpected(std::move(validated.error()));
    }
    const bool was_current = read_state([&](const DeviceStateManager& state) {
        const auto& current = state.current_device();
        return current && current->id == event.device_id;
    });
    // Losing a device that isn't in use needs no new selection, so the refresh and the override
    // check are enough.
    if (!was_current) {
        return {};
    }
    log()->info("🎤 [SmartAudioManager] Current device was removed, selecting fallback...");
    const bool cleared = change_state([&](DeviceStateManager& state) {
        // Only an override naming the removed device is cleared; one for another device is kept,
        // and an absent one compares unequal. The result tells the code below whether there is
        // anything to write to disk.
        if (state.user_override() != event.device_id) {
            return false;
        }
        state.clear_user_override();
        return true;
    });
    if (cleared) {
        log()->info("🎤 [SmartAudioManager] Clearing user override for removed device");
        // Both files, so the next start does not bring back a choice that was ended here.
        if (auto persisted = persist_user_override(); !persisted) {
            return persisted;
        }
        if (auto saved = save_device_state(); !saved) {
            return saved;
        }
    }
    // With no device listed there is nothing to select, and the removal still counts as handled.
    if (ranked->empty()) {
        return {};
    }
    log()->info("🎤 [SmartAudioManager] Selected fallback device: '{}'", ranked->front().name);
    return set_current_device(ranked->front());
}

// Re-synchronises by listing the devices directly instead of relying on events, which may have
// been missed or failed. It stores the new ranking, replaces the current device if it is gone and
// then checks the override. The monitor itself is not touched; the loop registers it again
// afterwards.
std::expected<void, std::string> SmartAudioManager::handle_wmi_failure_fallback() {
    log()->warn("🎤 [SmartAudioManager] ⚠️ Implementing WMI failure fallback...");
    auto listing = enumerate_listing();
    if (!listing) {
        return std::unexpected(std::move(listing.error()));
    }
    const auto ranked = store_ranked(std::move(*listing));
    // Having no current device gives false as well, so the front of the ranking is selected in
    // that case too.
    const bool current_listed = read_state([](const DeviceStateManager& state) {
        const auto& current = state.current_device();
        return current && state.find_device(current->id);
    });
    if (!current_listed && !ranked.empty()) {
        log()->warn(
            "🎤 [SmartAudioManager] ⚠️ Current device no longer available, selecting "
            "fallback");
        log()->info("🎤 [SmartAudioManager] Selected fallback device: '{}'", ranked.front().name);
        if (auto current = set_current_device(ranked.front()); !current) {
            return current;
        }
    }
    if (auto validated = validate_user_override(); !validated) {
        return std::unexpected(std::move(validated.error()));
    }
    log()->info("🎤 [SmartAudioManager] ✅ WMI failure fallback completed");
    return {};
}

// Unregisters the monitor, pauses and registers it again, with a time limit on both calls so that
// a hanging one can't hold the loop for good. A new receiver goes into the slot; a registration
// that fails or doesn't answer in time ends automatic switching. A requested stop leaves early
// without announcing a failure.
void SmartAudioManager::attempt_wmi_recovery(std::stop_token stop) {
    log()->warn("🎤 [SmartAudioManager] ⚠️ Attempting WMI monitoring recovery...");
    const auto unregistered = run_bounded<bool>(
        *clock_, kUnregisterLimit, stop, late_work_,
        [this](std::stop_token) {
            monitor_->unregister_monitoring();
            return true;
        },
        [](bool) {});
    // An unregister that gave no answer in time is only logged, and the registration is tried all
    // the same.
    if (unregistered) {
        log()->info("🎤 [SmartAudioManager] ✅ WMI events unregistered successfully during recovery");
    } else {
        log()->warn("🎤 [SmartAudioManager] ⚠️ WMI unregister timed out during recovery");
    }
    if (!clock_->sleep_for(kRecoveryPause, stop)) {
        return;
    }
    auto registered = run_bounded<Registration>(
        *clock_, kRegisterLimit, stop, late_work_,
        [this](std::stop_token) { return monitor_->register_monitoring(known_devices()); },
        [this](Registration late) {
            // Nobody will read this channel: end it and its polling thread at once.
            if (late) {
                log()->warn(
                    "🎤 [SmartAudioManager] ⚠️ Abandoned WMI registration finished late, "
                    "unregistering it");
                { const auto dropped = std::move(*late); }
                // The inner scope has already destroyed the receiver, so the channel is closed
                // before monitoring is unregistered.
                monitor_->unregister_monitoring();
            }
        });
    // Checked before the result, because a stop can also leave it empty, and that must not be
    // announced as a permanent failure.
    if (stop.stop_requested()) {
        return;
    }
    // The result has two layers: an empty outer one means no answer within the limit, while an
    // error inside means the monitor answered and refused.
    if (!registered) {
        log()->error("🎤 [SmartAudioManager] ❌ WMI registration timed out during recovery");
        handle_permanent_wmi_failure();
        return;
    }
    if (!*registered) {
        log()->error("🎤 [SmartAudioManager] ❌ Failed to re-register WMI monitoring: {}",
                     registered->error());
        handle_permanent_wmi_failure();
        return;
    }
    log()->info("🎤 [SmartAudioManager] ✅ WMI monitoring re-registered successfully");
    // The running loop takes it from the slot; no second loop is started.
    store_event_receiver(std::move(**registered));
}

// Tells the interface that only automatic switching has ended and that listing and manual
// selection still work. The loop isn't stopped: it keeps polling the slot. Without an application
// handle the event is skipped, and a failed send is only logged.
void SmartAudioManager::handle_permanent_wmi_failure() {
    log()->warn(
        "🎤 [SmartAudioManager] ⚠️ Handling permanent WMI failure - switching to fallback "
        "mode");
    take_event_receiver();
    if (auto* app = get_app_handle()) {
        const json::Json payload = {{"capabilities",
                                     {{"automatic_switching", false},
                                      {"device_enumeration", true},
                                      {"manual_selection", true}}},
                                    {"mode", "fallback"},
                                    {"reason", "WMI monitoring permanently failed"},
                                    {"timestamp", whole_seconds_since_epoch(clock_->wall_now())}};
        if (auto sent = app->emit("system-mode-change", payload); !sent) {
            log()->error("🎤 [SmartAudioManager] Failed to emit system-mode-change event: {}",
                         sent.error());
        }
    }
    log()->warn(
        "🎤 [SmartAudioManager] ⚠️ System now operating in fallback mode (no automatic "
        "device "
        "switching)");
}

void SmartAudioManager::shutdown_wmi_monitoring() {
    log()->info("🎤 [SmartAudioManager] Shutting down WMI monitoring...");
    if (take_event_receiver()) {
        log()->info("🎤 [SmartAudioManager] Clearing event receiver...");
    } else {
        log()->info("🎤 [SmartAudioManager] Event receiver already cleared");
    }
    // Not at the end of the run: nothing is left for the pause to let settle.
    clock_->sleep_for(kShutdownPause, ending_.get_token());
    // Declared outside the block so that the join happens after the lock is released; joining
    // under it would block anyone calling start_event_processing meanwhile.
    std::jthread loop;
    {
        std::lock_guard guard(processing_lock_);
        shut_down_ = true;
        // A thread can't join itself, so when the loop's own thread gets here the handle stays
        // where it is. If no loop was started, an empty handle is moved, which does no harm.
        if (processing_.get_id() != std::this_thread::get_id()) {
            loop = std::move(processing_);
        }
    }
    // Stops it and waits for the change it may be handling.
    loop = {};
    // Unregistering follows the join, so the loop can't register the monitor again behind it. Late
    // work is joined last because its callbacks use this object and its monitor.
    monitor_->unregister_monitoring();
    late_work_.join_all();
    log()->info("🎤 [SmartAudioManager] ✅ WMI monitoring shutdown successfully");
}

void SmartAudioManager::shut_down() {
    // The stop is requested first, so the pause in the shutdown below ends at once.
    ending_.request_stop();
    shutdown_wmi_monitoring();
}

}  // namespace velmora::audio
