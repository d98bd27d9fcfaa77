#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio_endpoints.h"
#include "audio/device_monitor.h"
#include "audio/device_priority_engine.h"
#include "audio/device_settings.h"
#include "audio/device_state_manager.h"
#include "audio/microphone_device.h"
#include "common/bounded_work.h"
#include "common/channel.h"

namespace velmora {
class Clock;
}

namespace velmora::shell {
class Shell;
}

namespace velmora::audio {

// Ids of the stand-ins that enumeration answers when it finds no real device.
bool is_stand_in_id(std::string_view id);

// Consistency issues as log lines list them: ["a", "b"].
std::string issue_list_text(const std::vector<std::string>& issues);

// The program's one microphone manager, registered as shared state and reached by type. Its
// parts each have their own guard: the engine is read-only, the device state sits behind a
// read-write lock, the application handle and the monitor's receiving end behind mutexes. No
// operation holds a lock while it emits, touches a file or calls another operation.
//
// Until an application handle is stored, the manager emits nothing and writes no file, and
// those steps count as done.
//
// Device changes are processed by one loop on a thread of its own, started by the start-up and
// stopped by shutdown_wmi_monitoring or the destructor.
//
// A stand-in device fills in only while no real device is listed: whenever the list is refreshed
// and holds a real device, a stand-in stops being current.
class SmartAudioManager {
  public:
    // Writes device_settings.json into a folder (write_device_settings).
    using DeviceSettingsWriter = std::function<std::expected<void, std::string>(
        const std::filesystem::path& folder, const DeviceSettings& settings)>;
    // Writes the choice into settings.json in a folder (write_selected_microphone).
    using SettingsChoiceWriter = std::function<std::expected<void, std::string>(
        const std::filesystem::path& folder, const std::optional<std::string>& device_id)>;

    // Touches no device, starts no thread, writes nothing. The clock outlives the manager.
    // `writer` and `settings_writer` replace the file writers of device_settings.json and of the
    // choice in settings.json (none: the real ones).
    SmartAudioManager(std::shared_ptr<AudioEndpoints> endpoints, Clock& clock,
                      DeviceSettingsWriter writer = nullptr,
                      SettingsChoiceWriter settings_writer = nullptr);
    // Stops the processing loop and the monitor and waits for every thread the manager started.
    ~SmartAudioManager();
    SmartAudioManager(const SmartAudioManager&) = delete;
    SmartAudioManager& operator=(const SmartAudioManager&) = delete;

    const DevicePriorityEngine& priority_engine() const { return engine_; }
    DeviceMonitor& wmi_monitor() { return *monitor_; }
    AudioEndpoints& endpoints() { return *endpoints_; }
    Clock& clock() { return *clock_; }

    // Reads: each copies under the read side of the state lock and changes nothing.
    std::optional<PrioritizedMicrophoneDevice> get_current_device() const;
    std::vector<PrioritizedMicrophoneDevice> get_available_devices() const;
    bool is_auto_selection_active() const;
    std::optional<std::string> get_user_override() const;
    // The first listed device whose id is the override; none without override or device.
    std::optional<PrioritizedMicrophoneDevice> get_user_override_device() const;
    DeviceStateInfo read_device_state_info() const;
    std::vector<std::string> validate_state_consistency() const;

    // Runs `read(const DeviceStateManager&)` under the read side, `change(DeviceStateManager&)`
    // under the write side; neither may emit, touch a file or take another manager lock.
    template <typename F>
    auto read_state(F&& read) const {
        std::shared_lock guard(state_lock_);
        return std::forward<F>(read)(static_cast<const DeviceStateManager&>(state_));
    }
    template <typename F>
    auto change_state(F&& change) {
        std::unique_lock guard(state_lock_);
        return std::forward<F>(change)(state_);
    }

    // The shell handle through which events go out and the data folder is found; it lives for
    // the whole run.
    shell::Shell* get_app_handle() const;
    void store_app_handle(shell::Shell& app);

    // The monitor's receiving end, held between start-up and the change processing.
    void store_event_receiver(Receiver<DeviceChangeEvent> receiver);
    std::optional<Receiver<DeviceChangeEvent>> take_event_receiver();

    // Sends "device-change" with the current device (null without one). Error:
    // "Failed to emit device-change event: {e}".
    std::expected<void, std::string> emit_device_change();
    // Makes the device current (none clears it), then announces it.
    std::expected<void, std::string> set_current_device(
        std::optional<PrioritizedMicrophoneDevice> device);
    // The user's choice of a listed device: override set, device current and announced, then
    // both settings files written. Error for an unlisted id:
    // "Device with ID '{id}' is not available or not found" (nothing changes then).
    std::expected<void, std::string> set_user_override(const std::string& device_id);
    // Back to automatic selection: override cleared, both files written, then the first listed
    // device made current and announced. The first failing step's text ends it; what was done
    // before stays done.
    std::expected<void, std::string> clear_user_override();

    // Writes the choice as the state holds it now (the override, else a choice kept for a device
    // not listed yet) into settings.json, keeping its other settings. Like save_device_state, a
    // save that finds the choice changed while it wrote writes again.
    std::expected<void, std::string> persist_user_override();
    // Writes device_settings.json from the state as it is now; a stored choice that start-up
    // kept for a device not listed yet is written as the selection while no override is set.
    // Saves may overlap: one that finds the state changed while it wrote writes again, so the
    // file ends with the last state whichever write lands last.
    std::expected<void, std::string> save_device_state();

    // The capture devices, or the two "mock_" stand-ins when enumeration fails or finds none.
    std::vector<MicrophoneDevice> enumerate_devices_with_fallback();
    // Enumerates, ranks and stores the list; current device and override stay as they are,
    // except that a current stand-in gives way to a real device listed now. Fails only at the
    // end of the run.
    std::expected<std::vector<PrioritizedMicrophoneDevice>, std::string> refresh_devices();
    // Clears an override whose device is no longer listed; true when it did.
    std::expected<bool, std::string> validate_user_override();
    // Refresh, stale-override check, consistency log and device_settings.json.
    std::expected<void, std::string> refresh_and_validate_state();

    // Start-up: stores the handle, selects the best device, registers the monitor and starts the
    // processing loop (a failed registration only disables automatic switching), then restores
    // the user's stored choice. Called once.
    std::expected<void, std::string> initialize_smart_audio_system(shell::Shell& app);

    // One device change: refresh, switch or fall back as the event asks, then "device-change".
    std::expected<void, std::string> handle_device_change(const DeviceChangeEvent& event);
    // After five failed changes in a row: re-lists and keeps a listed current device.
    std::expected<void, std::string> handle_wmi_failure_fallback();
    // Starts the processing loop unless one runs.
    void start_event_processing();
    // Drops the receiving end, stops the processing loop and the monitor. Repeatable.
    void shutdown_wmi_monitoring();
    // The end of the run: every wait on the audio system made for the manager gives up at once,
    // and later ones fail at once, so nothing keeps the program from quitting; then monitoring
    // stops as shutdown_wmi_monitoring does. Repeatable.
    void shut_down();
    // Requested by shut_down: callers that enumerate for the manager's data stop waiting then.
    std::stop_token ending() const { return ending_.get_token(); }
    // Whether a receiving end of the monitor's channel exists (stored or held by the loop).
    bool is_monitoring_active() const;

  private:
    struct Listing {
        std::vector<MicrophoneDevice> devices;
        // True for the stand-ins of a failed or empty enumeration, not real devices.
        bool stand_ins = false;
    };
    // Fails only once the run is ending: the enumeration was abandoned, and nothing may act on
    // the stand-ins it would answer.
    std::expected<Listing, std::string> enumerate_listing();
    std::vector<PrioritizedMicrophoneDevice> store_ranked(Listing listing);
    std::expected<void, std::string> replace_stand_in(
        const std::vector<PrioritizedMicrophoneDevice>& ranked);
    // The real devices of the list, as the monitor reports them.
    std::vector<MonitoredDevice> known_devices() const;

    std::expected<void, std::string> initialize_devices();
    std::expected<void, std::string> register_wmi_events();
    std::expected<void, std::string> restore_user_override();
    // The stored choice of one source file; true when it restored an override.
    std::expected<bool, std::string> restore_from(const std::optional<std::string>& id,
                                                  bool enhanced, bool stand_ins);

    std::expected<void, std::string> handle_device_added(const DeviceChangeEvent& event);
    std::expected<void, std::string> handle_device_removed(const DeviceChangeEvent& event);
    std::expected<void, std::string> restore_kept_choice();
    void process_wmi_events(std::stop_token stop);
    void attempt_wmi_recovery(std::stop_token stop);
    void handle_permanent_wmi_failure();
    void release_event_receiver();
    void set_kept_choice(std::optional<std::string> id);
    std::optional<std::string> kept_choice() const;
    // The choice the files hold: the override, else the kept choice.
    std::optional<std::string> stored_choice() const;

    // The data folder, or none when there is no handle or it cannot be resolved.
    std::optional<std::filesystem::path> data_folder() const;

    std::shared_ptr<AudioEndpoints> endpoints_;
    Clock* clock_;
    DeviceSettingsWriter write_device_settings_;
    SettingsChoiceWriter write_settings_choice_;
    std::stop_source ending_;
    const DevicePriorityEngine engine_;
    std::unique_ptr<DeviceMonitor> monitor_;
    mutable std::shared_mutex state_lock_;
    DeviceStateManager state_;
    mutable std::mutex app_lock_;
    shell::Shell* app_ = nullptr;
    mutable std::mutex receiver_lock_;
    std::optional<Receiver<DeviceChangeEvent>> receiver_;
    bool receiver_held_ = false;  // the processing loop holds a receiving end
    // A stored choice start-up could not match because the listing was only stand-ins; kept
    // on disk and applied when its device arrives, unless the user chooses first.
    mutable std::mutex kept_lock_;
    std::optional<std::string> kept_choice_;
    // Registrations and unregistrations that outlived their time limit.
    LateWork late_work_;
    // Serialises starting and stopping the loop; never held while the loop runs an operation.
    std::mutex processing_lock_;
    bool shut_down_ = false;
    std::jthread processing_;
};

}  // namespace velmora::audio
